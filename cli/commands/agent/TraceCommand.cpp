// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/agent/AgentCommands.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace korvel::cli {

namespace {

// Has an agent run a traceroute and prints its events as they arrive. runTrace connects, starts
// the request and hands every event from readEvents either to the JSON output or to a
// TracePrinter, which remembers names and printed addresses so that hops and names can come in any
// order. The end of the stream becomes the exit code, and the connection is closed after the
// coroutine is over.
struct TraceOptions {
    std::string host;
    AgentOptions agent;
    int maxHops = 30;
    int queries = 3;
    std::optional<std::string> mode;
    bool ipv6 = false;
    bool json = false;
};

// Hop lines as traceroute prints them, with reverse names as they arrive.
class TracePrinter {
  public:
    // Both arguments are kept as references, so they must outlive the printer; in runTrace they
    // belong to the caller.
    TracePrinter(const Context& context, const TraceOptions& options)
        : context_(context), options_(options) {}

    void print(const AgentEvent& event) {
        auto& out = context_.out();
        switch (event.event) {
            case AgentEvent::Kind::target:
                out << "traceroute to " << shown(event.host.value_or(options_.host)) << " ("
                    << shown(event.address.value_or("?")) << "), " << options_.maxHops
                    << " hops max\n";
                break;
            case AgentEvent::Kind::hop:
                // A hop event that carries no hop data is passed over without a line.
                if (event.hop) out << hopLine(*event.hop) << '\n';
                break;
            case AgentEvent::Kind::name:
                if (!event.address || !event.hostname) break;
                // The name is kept even if its address has not been printed yet, so a later hop
                // line can show it inline. A newer name for the same address replaces the older
                // one.
                names_[*event.address] = *event.hostname;
                // A hop already on screen gets its name on a line of its own.
                if (shown_.count(*event.address)) {
                    out << "    " << shown(*event.address) << " is " << shown(*event.hostname)
                        << '\n';
                }
                break;
            default:
                break;
        }
        // Flushed after every event, so that hops show up as they come even when the output is a
        // pipe.
        out << std::flush;
    }

  private:
    std::string hopLine(const TraceHop& hop) {
        // Single digits get a leading space so that the columns line up; --max-hops ends at 64, so
        // two digits are enough.
        std::string line = (hop.ttl < 10 ? " " : "") + std::to_string(hop.ttl) + " ";
        // The address is printed only when it differs from the one before. Probes answered by A, A
        // and B give A with two times, then B with one; A, B, A would print A twice. A lost probe
        // in between does not reset it.
        std::optional<std::string> last;
        for (const auto& probe : hop.probes) {
            // A probe counts as lost only if both address and time are missing; with just one of
            // them, the part that is there is printed.
            if (!probe.address && !probe.rtt) {
                line += " *";
                continue;
            }
            if (probe.address && probe.address != last) {
                last = probe.address;
                // Recorded in the raw form, not the one shown() returns, because print() looks up
                // the raw address of a name event here.
                shown_.insert(*probe.address);
                auto name = names_.find(*probe.address);
                line += "  ";
                line += name == names_.end()
                            ? shown(*probe.address)
                            : shown(name->second) + " (" + shown(*probe.address) + ")";
            }
            if (probe.rtt) line += "  " + fixed(*probe.rtt, 3) + " ms";
            if (probe.flag) line += " " + shown(*probe.flag);
        }
        return line;
    }

    const Context& context_;
    const TraceOptions& options_;
    // Latest reverse name for each address, whether or not a hop line has used that address.
    std::map<std::string, std::string> names_;
    // Addresses that already stand on a hop line; a name arriving for one of them needs its own
    // line.
    std::set<std::string> shown_;
};

ExitCode runTrace(Context& context, const TraceOptions& options) {
    // Kept outside the coroutine so that it is still there to be closed once runCommand has
    // returned.
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        connection = co_await connectToAgent(context, options.agent);
        if (!connection) co_return context.exitCode();
        std::optional<TraceMode> mode;
        // Without --mode the value stays empty and the choice is left to the agent. The option's
        // check admits just "icmp" and "udp".
        if (options.mode) mode = fromRawText<TraceMode>(*options.mode);
        // An absent -6 is passed as "not stated", not as false, so the request does not claim that
        // IPv6 was ruled out.
        auto events = connection->trace(options.host, options.maxHops, options.queries, mode,
                                        options.ipv6 ? std::optional<bool>(true) : std::nullopt);
        TracePrinter printer(context, options);
        // Refers to `printer` and `context` by reference; both last until readEvents has finished
        // with it.
        std::function<void(const AgentEvent&)> show = [&](const AgentEvent& event) {
            if (options.json) {
                printJSONLine(context, eventJSON(event));
            } else {
                printer.print(event);
            }
        };
        auto end = co_await readEvents(events, show);
        // An agent's error event has already gone through `show`. With --json it therefore appears
        // as an event, and its message is reported here as well; the text printer ignores that
        // kind, so there the report is its one appearance.
        co_return reportEnd(context, end);
    });
    // Ctrl-C ended the stream, which queued a cancel for the agent: it leaves first.
    closeAfterSends(connection);
    return code;
}

}  // namespace

void addTraceCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<TraceOptions>();
    auto* command = app.add_subcommand(
        "trace", "Run a traceroute on an agent and print the hops as they come, like traceroute");
    command->add_option("HOST", options->host, "Target host name or address")->required();
    addAgentOptions(*command, options->agent, AgentPresence::required);
    command->add_option("--max-hops", options->maxHops, "Highest TTL")
        ->check(CLI::Range(1, 64))
        ->capture_default_str();
    command->add_option("--queries", options->queries, "Probes per hop")
        ->check(CLI::Range(1, 5))
        ->capture_default_str();
    command->add_option("--mode", options->mode, "Probe type: icmp (the agent's default) or udp")
        ->check(CLI::IsMember({"icmp", "udp"}));
    command->add_flag("-6", options->ipv6, "Trace over IPv6");
    command->add_flag("--json", options->json,
                      "The agent's events as they come, one JSON object each: target, hop, name, "
                      "then done or error");
    command->footer(
        "Each hop line shows the TTL, the addresses that answered (with their names once known) "
        "and the round-trip times; * is a lost probe. A name that arrives after its hop line is "
        "printed on a line of its own. Ctrl-C stops the traceroute on the agent. Exit code 1 "
        "when the agent reports an error. " +
        agentHelp() + "\nExample: korvel trace example.org --agent Werkstatt --mode udp\n" +
        exitCodeHelp());
    command->callback([&context, options] { runTrace(context, *options); });
}

}  // namespace korvel::cli
