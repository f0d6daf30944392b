// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/agent/AgentCommands.h"
#include "cli/support/Interrupt.h"
#include "cli/support/NeighbourTableOutput.h"
#include "cli/support/Output.h"
#include "cli/support/Spinner.h"

#include <asio/this_coro.hpp>

#include <functional>
#include <memory>
#include <string>

namespace korvel::cli {

namespace {

struct ARPOptions {
    // Empty when NETWORK is not given, and passed on to readARPTable in that state.
    std::optional<std::string> network;
    AgentOptions agent;
    bool json = false;
};

// Connects, lets readARPTable gather the table while the spinner runs, then turns the way the
// reading ended into an exit code. The table is printed only if that code is ok.
ExitCode runARP(Context& context, const ARPOptions& options) {
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        connection = co_await connectToAgent(context, options.agent);
        if (!connection) co_return context.exitCode();
        auto executor = co_await asio::this_coro::executor;
        // Created only after the connection stands, so no spinner is drawn by this function while
        // connecting. The network text goes through shown() before it is displayed.
        Spinner spinner(
            context, executor,
            "Sweeping " + shown(options.network.value_or("the local network")) + " on the agent …");
        // An error event is the agent's verdict. Named, not a temporary of the co_await.
        std::function<void(const AgentEvent&)> show = [&](const AgentEvent& event) {
            // Events are printed as they arrive, so with --json those received before an error
            // have already been written. Without the flag the callback does nothing, and the
            // output comes from the returned table.
            if (options.json) printJSONLine(context, eventJSON(event));
        };
        ARPTableEnd table = co_await readARPTable(*connection, options.network, show);
        // Comes before the report and the table, so neither is written while the spinner is still
        // running.
        spinner.stop();
        // This inner `code` hides the outer one and leaves the coroutine only when it is not ok;
        // runCommand's result becomes the outer `code`.
        if (auto code = reportEnd(context, table.end); code != ExitCode::ok) co_return code;
        if (!options.json) printNeighbourTable(context, table.entries, "answered the sweep");
        co_return ExitCode::ok;
    });
    // Runs after the coroutine has ended, on success and error alike; `connection` is still null
    // if connecting did not succeed.
    closeAfterSends(connection);
    return code;
}

}  // namespace

void addARPCommand(CLI::App& app, Context& context) {
    // Parsing writes into this object after the function has returned, so the callback's copy of
    // the pointer must keep it alive.
    auto options = std::make_shared<ARPOptions>();
    auto* command = app.add_subcommand(
        "arp", "Have an agent sweep an IPv4 network with ICMP and show its ARP table");
    command->add_option("NETWORK", options->network,
                        "IPv4 network of at most /20 in CIDR form (default: the agent's choice, "
                        "its own network)");
    addAgentOptions(*command, options->agent, AgentPresence::required);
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
