// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/neighbours/NeighbourInterfaceError.h"
#include "AgentKit/neighbours/NeighboursReport.h"
#include "ProbeKit/survey/IPv6Survey.h"
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/support/Interrupt.h"
#include "cli/support/NeighbourTableOutput.h"
#include "cli/support/Output.h"
#include "cli/support/Spinner.h"

#include <asio/this_coro.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel::cli {

namespace {

// Registers the neighbours subcommand and runs it in one of two ways. runNeighbours looks at the
// agent name: when it is empty, the links are chosen here and surveyHere runs the survey,
// otherwise surveyOnAgent sends a request and collects the events that come back. Both ways turn
// their result into ARPRecord entries and hand them to print, so the table and the JSON lines look
// the same wherever the survey ran. The options are filled in by the parser before the callback
// reads them.
struct NeighboursOptions {
    std::optional<std::string> interface;
    AgentOptions agent;  // no agent: the survey runs here
    bool json = false;
};

// An optional field without a value is left out of the object rather than written as null, so a
// reader of the JSON must expect interface and responds to be absent.
nlohmann::json entryJSON(const ARPRecord& entry) {
    nlohmann::json object = {{"ip", entry.ip}, {"mac", entry.mac}};
    if (entry.interface) object["interface"] = *entry.interface;
    if (entry.responds) object["responds"] = *entry.responds;
    return object;
}

// With --json an empty list prints nothing at all, as there is one line per entry and no enclosing
// array.
void print(Context& context, const NeighboursOptions& options,
           const std::vector<ARPRecord>& entries) {
    if (!options.json) {
        printNeighbourTable(context, entries, "answered the echo request to all nodes");
        return;
    }
    for (const auto& entry : entries) printJSONLine(context, entryJSON(entry));
}

// The survey from this machine. The interface was checked before.
asio::awaitable<ExitCode> surveyHere(Context& context, const NeighboursOptions& options,
                                     const std::vector<IPv6Survey::Link>& links) {
    auto executor = co_await asio::this_coro::executor;
    Spinner spinner(context, executor, "Asking the IPv6 neighbours …");
    platform::TaskHandle never;  // Ctrl-C ends the whole command
    const double wait = IPv6Survey::replyWait;
    std::optional<std::vector<IPv6Neighbour>> found =
        co_await IPv6Survey::survey(context.runtime(), links, never, wait);
    // The spinner has to stop before anything else is printed, the error below included, or its
    // text would mix with the output.
    spinner.stop();
    // An empty optional means the survey was cancelled. A survey that found nobody gives an empty
    // vector instead, and that still ends with ExitCode::ok.
    if (!found) co_return fail(context, ExitCode::measurementError, "neighbours: cancelled");
    std::vector<ARPRecord> entries;
    for (const auto& neighbour : *found) {
        // The values are matched to the members of ARPRecord by position: ip, mac, interface,
        // responds. A change in the order of those members must be made here too.
        entries.push_back({neighbour.address.description(), neighbour.mac, neighbour.interface,
                           neighbour.answered});
    }
    print(context, options, entries);
    co_return ExitCode::ok;
}

// The survey on the agent (its neighbours request). `connection` keeps the connection for the
// caller to close.
asio::awaitable<ExitCode> surveyOnAgent(Context& context, const NeighboursOptions& options,
                                        std::shared_ptr<AgentConnection>& connection) {
    // An agent that does not list the kind would never answer it.
    std::optional<AgentEvent> hello =
        co_await agentServing(context, options.agent, "neighbours", options.json, connection);
    // No hello means the agent cannot be used for this request. The exit code is then taken from
    // the context, not chosen here.
    if (!hello) co_return context.exitCode();
    auto executor = co_await asio::this_coro::executor;
    Spinner spinner(context, executor, "Asking the IPv6 neighbours on the agent …");
    auto events = connection->request(
        NeighboursReport::request(AgentConnection::newRequestID(), options.interface));
    NeighboursReport report;
    // The events are only gathered here and printed after the stream has ended. The function
    // refers to report in this coroutine's frame, which stays alive while readEvents is awaited.
    std::function<void(const AgentEvent&)> take = [&](const AgentEvent& event) {
        report.take(event);
    };
    RequestEnd end = co_await readEvents(events, take);
    spinner.stop();
    // When the request ends with an error, this returns before print, so entries that had already
    // arrived are not shown.
    if (auto code = reportEnd(context, end); code != ExitCode::ok) co_return code;
    print(context, options, report.entries);
    co_return ExitCode::ok;
}

void runNeighbours(Context& context, const NeighboursOptions& options) {
    // Declared outside the run because surveyOnAgent fills it through a reference and it is closed
    // after runCommand has returned, whichever way the survey ended.
    std::shared_ptr<AgentConnection> connection;
    if (!options.agent.agent.empty()) {
        runCommand(context, [&]() -> asio::awaitable<ExitCode> {
            return surveyOnAgent(context, options, connection);
        });
        closeAfterSends(connection);
        return;
    }
    // Interfaces are checked on this path alone. With an agent the name is sent on unchecked,
    // since it refers to an interface of the agent's machine.
    auto selected = IPv6Survey::links(options.interface);
    if (!selected) {
        fail(context, ExitCode::usage,
             "neighbours: " + shown(options.interface.value_or("")) + ": " +
                 std::string(description(selected.error())));
        return;
    }
    // surveyHere takes the links by reference, so this copy must live in a scope that outlasts
    // runCommand. A temporary inside the lambda would be gone while the coroutine still used it.
    auto links = *selected;
    runCommand(context,
               [&]() -> asio::awaitable<ExitCode> { return surveyHere(context, options, links); });
}

}  // namespace

void addNeighboursCommand(CLI::App& app, Context& context) {
    // The parser stores into these fields after this function has returned, so they live on the
    // heap. The callback's copy of the pointer keeps them alive as long as the command exists.
    auto options = std::make_shared<NeighboursOptions>();
    auto* command = app.add_subcommand(
        "neighbours",
        "Show the IPv6 neighbours of the LAN: who answers an echo request to all "
        "nodes, with MAC");
    command->add_option("--interface", options->interface,
                        "Survey only this interface (default: every interface that is up, not "
                        "loopback, with a link-local IPv6 address)");
    addAgentOptions(*command, options->agent, AgentPresence::optional);
    command->add_flag(
        "--json", options->json,
        "One JSON object per neighbour ({\"interface\",\"ip\",\"mac\",\"responds\"})");
    command->footer(
        "An ICMPv6 echo request goes to all nodes (ff02::1) on each link, from each of this "
        "machine's\naddresses there (link-local and global), so that devices answer from their "
        "global addresses\ntoo; after a second the neighbour table is read. Prints IP, MAC, "
        "interface and whether the\naddress answered; a device listed with a global address is "
        "not listed again with its\nlink-local one. A heading and a count only on a terminal. "
        "With --agent the agent surveys its own\nLAN. Exit code 1 when the agent reports an "
        "error, 2 for an interface that cannot be\nsurveyed here. " +
        agentHelp() +
        "\nExample: korvel neighbours --interface eth0\n"
        "Example: korvel neighbours --agent Werkstatt --json\n" +
        exitCodeHelp());
    // The context is captured by reference and must outlive the app. Exit codes reach the caller
    // through it, since runNeighbours returns nothing.
    command->callback([&context, options] { runNeighbours(context, *options); });
}

}  // namespace korvel::cli
