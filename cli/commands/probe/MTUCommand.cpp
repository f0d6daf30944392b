// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentRecords.h"
#include "ProbeKit/icmp/ProbeRequest.h"
#include "ProbeKit/mtu/InterfaceMTU.h"
#include "ProbeKit/mtu/PathMTUDiscovery.h"
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/commands/probe/ProbeTarget.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel::cli {

namespace {

// The largest IP packet there is (the 16-bit total length of IPv4).
constexpr int largestPacket = 65535;
// Without a route to read the interface from: the MTU of Ethernet.
constexpr int usualMTU = 1500;

// Finds the path MTU to a host, searching from this machine or from an agent, and prints both
// searches in the same form. The local way resolves the host, picks an upper bound and turns
// discovery events into output. The agent way receives other events and rebuilds the same order
// from them: reachable, header, steps, result. The small print functions are shared and each
// decides between text and JSON, so the two searches need not know the format. Success requires a
// result; a stream that ends without one counts as a measurement error.
struct MTUOptions {
    std::string host;
    std::optional<int> maximum;
    bool json = false;
    AgentOptions agent;
};

// Silent with --json, where the summary carries the host, the address and the maximum instead.
void printHeader(const Context& context, const MTUOptions& options, const std::string& address,
                 int maximum) {
    if (options.json) return;
    context.out() << "Path MTU to " << shown(options.host) << " (" << shown(address)
                  << "), at most " << maximum << " bytes\n"
                  << std::flush;
}

// Only JSON has a line for this; in text the steps that follow already show that the host answers.
void printReachable(const Context& context, const MTUOptions& options) {
    if (options.json) printJSONLine(context, {{"type", "reachable"}});
}

void printStep(const Context& context, const MTUOptions& options, int size, bool fits) {
    if (options.json) {
        printJSONLine(context, {{"type", "step"}, {"size", size}, {"fits", fits}});
        return;
    }
    // Padded to six columns: "1500" gets two blanks in front, "576" three. The min keeps the
    // unsigned subtraction from wrapping round to a huge count if the text were ever longer than
    // six.
    auto text = std::to_string(size);
    // Right-aligned, so that the sizes of the steps line up.
    context.out() << std::string(6 - std::min<std::size_t>(6, text.size()), ' ') << text
                  << " bytes  " << (fits ? "fits" : "too big") << '\n'
                  << std::flush;
}

void printResult(const Context& context, const MTUOptions& options, const std::string& address,
                 const PathMTURecord& result) {
    if (options.json) {
        printJSONLine(context, {{"type", "summary"},
                                {"host", options.host},
                                {"address", address},
                                {"maximum", result.maximum},
                                {"mtu", result.mtu},
                                {"overhead", result.overhead}});
        return;
    }
    context.out() << "Path MTU " << result.mtu << " bytes (" << result.overhead
                  << " of them IP and ICMP headers)\n"
                  << std::flush;
}

ExitCode runMTUHere(Context& context, const MTUOptions& options) {
    return runCommand(context, [&context, &options]() -> asio::awaitable<ExitCode> {
        auto target = co_await resolveTarget(context, options.host, std::nullopt);
        if (!target) co_return ExitCode::measurementError;
        auto prober = openProber(context, target->family);
        if (!prober) co_return ExitCode::measurementError;
        // Without --max the interface's MTU is the bound, cut to what an IP packet can hold: 9000
        // stays 9000, 65536 becomes 65535, and an unknown MTU becomes 1500. A value from --max
        // needs no cut, because the option's range check has the same upper limit.
        int maximum = options.maximum.value_or(
            std::min(interfaceMTU(*target).value_or(usualMTU), largestPacket));
        printHeader(context, options, target->text, maximum);
        ProgressLine progress(context);
        progress.show("Checking that " + target->text + " answers ping …");
        auto events =
            PathMTUDiscovery::run(context.runtime(), *target, probeThrough(prober), maximum);
        // The progress line is cleared before an event is printed and shown again only when the
        // search goes on. Result and failure both leave the coroutine from inside the loop, so no
        // "Testing" text follows them.
        while (auto event = co_await events.next()) {
            progress.clear();
            if (event->as<PathMTUDiscovery::Event::Reachable>()) {
                printReachable(context, options);
            } else if (auto step = event->as<PathMTUDiscovery::Event::Step>()) {
                printStep(context, options, step->size, step->fits);
            } else if (auto result = event->as<PathMTUDiscovery::Event::Result>()) {
                printResult(context, options, target->text,
                            PathMTURecord{result->mtu, result->overhead, maximum});
                co_return ExitCode::ok;
            } else if (auto failed = event->as<PathMTUDiscovery::Event::Failed>()) {
                co_return fail(context, ExitCode::measurementError, failed->text);
            }
            progress.show("Testing the next size …");
        }
        // Reached only when the events end with neither a result nor a failure: nothing was
        // measured, so this must not look like success.
        co_return ExitCode::measurementError;
    });
}

// The same search run by an agent. The agent reports no "reachable" event: its first step or
// its result shows that the target answered.
ExitCode runMTUOnAgent(Context& context, const MTUOptions& options) {
    // Lives outside the coroutine, so that it can be closed after runCommand however the search
    // ended.
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        auto hello = co_await agentServing(context, options.agent, "mtu", options.json, connection);
        if (!hello) co_return context.exitCode();
        AgentRequest request{.id = AgentConnection::newRequestID(),
                             .cmd = AgentRequest::Command::mtu};
        request.host = options.host;
        // Sent only when the user gave one; otherwise the agent chooses its own bound, and the
        // header has to learn it from the events.
        if (options.maximum) request.maximum = *options.maximum;
        auto events = connection->request(std::move(request));
        std::string address;
        bool reachable = false;
        bool headed = false;
        bool measured = false;
        std::function<void(const AgentEvent&)> show = [&](const AgentEvent& event) {
            // The address is kept for the header and the summary, which are printed later. If the
            // agent sends none, both show an empty address.
            if (event.event == AgentEvent::Kind::target) {
                address = event.address.value_or("");
                return;
            }
            if (!event.step && !event.pathMTU) return;
            // Makes up for the missing event exactly once, ahead of the first step or result, so
            // JSON readers see the same order as for a local search.
            if (!reachable) {
                reachable = true;
                printReachable(context, options);
            }
            if (event.step) {
                // The header names the maximum, which the first step's size is when the agent
                // chose it (the search tries the maximum first).
                if (!headed)
                    printHeader(context, options, address,
                                options.maximum.value_or(event.step->size));
                headed = true;
                printStep(context, options, event.step->size, event.step->fits);
            } else {
                // A result can come without a step before it; then its own maximum fills the
                // header. After a step `headed` is already true and the header is not repeated.
                if (!headed) printHeader(context, options, address, event.pathMTU->maximum);
                headed = true;
                printResult(context, options, address, *event.pathMTU);
                measured = true;
            }
        };
        auto end = co_await readEvents(events, show);
        // An error wins even if steps or a result were printed before it.
        if (end.failure || end.remoteError) co_return reportEnd(context, end);
        // An orderly end of the request is not enough: without a result the command still fails.
        co_return measured ? ExitCode::ok : ExitCode::measurementError;
    });
    closeAfterSends(connection);
    return code;
}

ExitCode runMTU(Context& context, const MTUOptions& options) {
    return options.agent.agent.empty() ? runMTUHere(context, options)
                                       : runMTUOnAgent(context, options);
}

}  // namespace

void addMTUCommand(CLI::App& app, Context& context) {
    // Shared with the callback, since parsing fills the options after this function has returned.
    auto options = std::make_shared<MTUOptions>();
    auto* command = app.add_subcommand(
        "mtu", "Find the largest packet that reaches a host unfragmented (path MTU)");
    command->add_option("HOST", options->host, "Host name or address")->required();
    // CLI11 rejects a value outside 68 to 65535 during parsing, so neither search sees one. Left
    // out, the optional stays empty, which is how both tell "not given" from a number.
    command
        ->add_option("--max", options->maximum,
                     "Largest packet size to consider, IP header included (default: the MTU of "
                     "the outgoing interface)")
        ->check(CLI::Range(68, largestPacket));
    command->add_flag("--json", options->json,
                      "One JSON object per tested size ({\"type\":\"step\",\"size\",\"fits\"}, "
                      "after {\"type\":\"reachable\"}), then a summary ({\"type\":\"summary\","
                      "\"mtu\",\"overhead\",\"maximum\",\"address\"})");
    addAgentOptions(*command, options->agent, AgentPresence::optional);
    command->footer(
        "Probes carry the don't-fragment bit; sizes count the whole IP packet.\n"
        "With --agent the agent searches from where it stands, up to --max or the MTU of its own "
        "outgoing interface. " +
        agentHelp() + "\nExample: korvel mtu 192.0.2.1 --max 1500\n" + exitCodeHelp());
    command->callback([&context, options] { runMTU(context, *options); });
}

}  // namespace korvel::cli
