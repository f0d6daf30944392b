/*
 * Implements the `arp` subcommand: it sends one request to an agent, reads events until the stream
 * ends, and prints either the last table received or each event as JSON. addARPCommand binds the
 * command line to a shared ARPOptions, which the callback hands to runARP. There a coroutine run
 * by runCommand does the network work while a second, detached coroutine draws the spinner. The
 * two share a Spinner object, whose `stop` flag is the only signal between them.
 */
#include "AgentKit/protocol/AgentErrorException.h"
#include "cli/commands/AgentAccess.h"
#include "cli/commands/AgentCommands.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <memory>
#include <string>

namespace korvel::cli {

namespace {

struct ARPOptions {
    // Stays empty when NETWORK is omitted; the request then carries no network, and the spinner
    // text says "the local network".
    std::optional<std::string> network;
    AgentOptions agent;
    bool json = false;
};

// A spinner with the elapsed time on stderr while the agent sweeps; it runs on the command's
// strand and stops at the next tick once `stop` is set.
struct Spinner {
    explicit Spinner(const Context& context) : progress(context) {}
    ProgressLine progress;
    bool stop = false;
};

// Both parameters are taken by value because the coroutine is detached: its frame must own them
// after startSpinner has returned.
asio::awaitable<void> spin(std::shared_ptr<Spinner> spinner, std::string text) {
    static constexpr const char* frames[] = {"|", "/", "-", "\\"};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto started = std::chrono::steady_clock::now();
    // `stop` is tested only between waits, so the coroutine can linger up to 200 ms after the flag
    // is set, but it draws nothing more.
    for (int tick = 0; !spinner->stop; ++tick) {
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        // The frame follows the tick, not the clock: tick 5 gives 5 % 4 = 1, so "/" is shown about
        // one second in.
        spinner->progress.show(std::string(frames[tick % 4]) + " " + text + " " +
                               fixed(elapsed.count(), 0) + " s");
        timer.expires_after(std::chrono::milliseconds(200));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Runs the spinner beside the command's coroutine, on the same strand.
void startSpinner(const asio::any_io_executor& executor, std::shared_ptr<Spinner> spinner,
                  std::string text) {
    // Nothing waits for the detached coroutine; its shared_ptr keeps the Spinner alive until the
    // last tick has passed.
    asio::co_spawn(executor, spin(std::move(spinner), std::move(text)), asio::detached);
}

// Ends the spinner when the command's coroutine leaves, also by Ctrl-C.
struct SpinnerStop {
    std::shared_ptr<Spinner> spinner;
    // The flag is set before the line is cleared, and no co_await lies between, so spin cannot
    // redraw the line on the same strand.
    ~SpinnerStop() {
        spinner->stop = true;
        spinner->progress.clear();
    }
};

void printTable(const Context& context, const std::vector<ARPRecord>& entries) {
    const bool terminal = context.outIsTerminal();
    // The starting widths are the lengths of the headings IP, MAC and INTERFACE. Without a
    // terminal no heading is printed, so the entries alone decide the widths.
    std::size_t ipWidth = terminal ? 2 : 0, macWidth = terminal ? 3 : 0,
                interfaceWidth = terminal ? 9 : 0;
    for (const auto& entry : entries) {
        ipWidth = std::max(ipWidth, displayWidth(entry.ip));
        macWidth = std::max(macWidth, displayWidth(entry.mac));
        interfaceWidth = std::max(interfaceWidth, displayWidth(entry.interface.value_or("-")));
    }
    auto& out = context.out();
    if (terminal) {
        out << padded("IP", ipWidth) << "  " << padded("MAC", macWidth) << "  "
            << padded("INTERFACE", interfaceWidth) << "  ANSWERS\n";
    }
    std::size_t answered = 0;
    for (const auto& entry : entries) {
        // `responds` has three states: true prints "yes", false "no" and unset "-". Only true is
        // counted, so one entry of each kind gives an answered count of 1.
        std::string answers = entry.responds ? (*entry.responds ? "yes" : "no") : "-";
        if (entry.responds.value_or(false)) ++answered;
        out << padded(entry.ip, ipWidth) << "  " << padded(entry.mac, macWidth) << "  "
            << padded(entry.interface.value_or("-"), interfaceWidth) << "  " << answers << '\n';
    }
    if (terminal) {
        out << entries.size() << (entries.size() == 1 ? " entry, " : " entries, ") << answered
            << " answered the sweep\n";
    }
    out << std::flush;
}

ExitCode runARP(Context& context, const ARPOptions& options) {
    // Declared outside the coroutine so that it can still be drained and closed after runCommand
    // returns.
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        connection = co_await connectToAgent(context, options.agent);
        if (!connection) co_return context.exitCode();
        AgentRequest request;
        request.id = AgentConnection::newRequestID();
        request.cmd = AgentRequest::Command::arp;
        request.network = options.network;
        auto events = connection->request(std::move(request));

        auto spinner = std::make_shared<Spinner>(context);
        // Must come after `spinner` is created and before the first wait on events, so an
        // exception leaving the loop also ends the spinner.
        SpinnerStop stopSpinner{spinner};
        if (context.errIsTerminal()) {
            auto executor = co_await asio::this_coro::executor;
            startSpinner(
                executor, spinner,
                "Sweeping " + options.network.value_or("the local network") + " on the agent …");
        }
        // The last table wins; an error event is the agent's verdict.
        std::vector<ARPRecord> entries;
        std::optional<std::string> remoteError;
        std::optional<AgentError> failure;
        try {
            // The loop runs on after an arp or error event and ends only when next() yields
            // nothing, so with --json later events are printed too.
            while (auto event = co_await events.next()) {
                if (options.json) printJSONLine(context, eventJSON(*event));
                if (event->event == AgentEvent::Kind::arp) {
                    // Replaces the earlier table instead of appending to it; an event without
                    // entries leaves an empty table.
                    entries = event->entries.value_or(std::vector<ARPRecord>{});
                } else if (event->event == AgentEvent::Kind::error) {
                    remoteError = event->message.value_or("Fehler");
                }
            }
        } catch (const AgentErrorException& error) {
            // Only stored here, so that the spinner line is cleared before the error is reported.
            failure = error.error();
        }
        spinner->stop = true;
        spinner->progress.clear();
        // A failure thrown by the connection takes precedence over an error event, and after
        // either one no table is printed.
        if (failure) co_return reportAgentError(context, *failure);
        if (remoteError) co_return fail(context, ExitCode::measurementError, *remoteError);
        if (!options.json) printTable(context, entries);
        co_return ExitCode::ok;
    });
    // Null if connecting did not succeed. Otherwise pending sends get up to one second before the
    // connection is closed.
    if (connection) {
        connection->waitForSends(std::chrono::seconds(1));
        connection->close();
    }
    return code;
}

}  // namespace

void addARPCommand(CLI::App& app, Context& context) {
    // Shared because parsing fills the options and the callback reads them after this function has
    // returned.
    auto options = std::make_shared<ARPOptions>();
    auto* command = app.add_subcommand(
        "arp", "Have an agent sweep an IPv4 network with ICMP and show its ARP table");
    command->add_option("NETWORK", options->network,
                        "IPv4 network of at most /20 in CIDR form (default: the agent's choice, "
                        "its own network)");
    addAgentOptions(*command, options->agent);
    command->add_flag("--json", options->json,
                      "The agent's events as they come, one JSON object each: the arp event with "
                      "all entries ({\"ip\",\"mac\",\"interface\",\"responds\"}), then done or "
                      "error");
    command->footer(
        "Prints IP, MAC, interface and whether the host answered the sweep, one entry per line; "
        "a heading, a spinner while the agent sweeps (a /20 takes about 26 s) and a count only "
        "on a terminal. Exit code 1 when the agent reports an error. " +
        agentHelp() + "\nExample: korvel arp 192.168.1.0/24 --agent Werkstatt\n" + exitCodeHelp());
    command->callback([&context, options] { runARP(context, *options); });
}

}  // namespace korvel::cli
