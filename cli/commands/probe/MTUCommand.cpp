// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/icmp/ProbeRequest.h"
#include "ProbeKit/mtu/InterfaceMTU.h"
#include "ProbeKit/mtu/PathMTUDiscovery.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/commands/probe/ProbeTarget.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

namespace korvel::cli {

namespace {

// The largest IP packet there is (the 16-bit total length of IPv4).
constexpr int largestPacket = 65535;
// Without a route to read the interface from: the MTU of Ethernet.
constexpr int usualMTU = 1500;

struct MTUOptions {
    std::string host;
    std::optional<int> maximum;
    bool json = false;
};

ExitCode runMTU(Context& context, const MTUOptions& options) {
    return runCommand(context, [&context, &options]() -> asio::awaitable<ExitCode> {
        auto target = co_await resolveTarget(context, options.host, std::nullopt);
        if (!target) co_return ExitCode::measurementError;
        auto prober = openProber(context, target->family);
        if (!prober) co_return ExitCode::measurementError;
        int maximum = options.maximum.value_or(
            std::min(interfaceMTU(*target).value_or(usualMTU), largestPacket));
        if (!options.json) {
            context.out() << "Path MTU to " << options.host << " (" << target->text << "), at most "
                          << maximum << " bytes\n"
                          << std::flush;
        }
        ProgressLine progress(context);
        progress.show("Checking that " + target->text + " answers ping …");
        auto events =
            PathMTUDiscovery::run(context.runtime(), *target, probeThrough(prober), maximum);
        while (auto event = co_await events.next()) {
            progress.clear();
            if (event->as<PathMTUDiscovery::Event::Reachable>()) {
                if (options.json) printJSONLine(context, {{"type", "reachable"}});
            } else if (auto step = event->as<PathMTUDiscovery::Event::Step>()) {
                if (options.json) {
                    printJSONLine(context,
                                  {{"type", "step"}, {"size", step->size}, {"fits", step->fits}});
                } else {
                    auto size = std::to_string(step->size);
                    // Right-aligned, so that the sizes of the steps line up.
                    context.out() << std::string(6 - std::min<std::size_t>(6, size.size()), ' ')
                                  << size << " bytes  " << (step->fits ? "fits" : "too big") << '\n'
                                  << std::flush;
                }
            } else if (auto result = event->as<PathMTUDiscovery::Event::Result>()) {
                if (options.json) {
                    printJSONLine(context, {{"type", "summary"},
                                            {"host", options.host},
                                            {"address", target->text},
                                            {"maximum", maximum},
                                            {"mtu", result->mtu},
                                            {"overhead", result->overhead}});
                } else {
                    context.out() << "Path MTU " << result->mtu << " bytes (" << result->overhead
                                  << " of them IP and ICMP headers)\n"
                                  << std::flush;
                }
                co_return ExitCode::ok;
            } else if (auto failed = event->as<PathMTUDiscovery::Event::Failed>()) {
                co_return fail(context, ExitCode::measurementError, failed->text);
            }
            progress.show("Testing the next size …");
        }
        co_return ExitCode::measurementError;
    });
}

}  // namespace

void addMTUCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<MTUOptions>();
    auto* command = app.add_subcommand(
        "mtu", "Find the largest packet that reaches a host unfragmented (path MTU)");
    command->add_option("HOST", options->host, "Host name or address")->required();
    command
        ->add_option("--max", options->maximum,
                     "Largest packet size to consider, IP header included (default: the MTU of "
                     "the outgoing interface)")
        ->check(CLI::Range(68, largestPacket));
    command->add_flag("--json", options->json,
                      "One JSON object per tested size ({\"type\":\"step\",\"size\",\"fits\"}, "
                      "after {\"type\":\"reachable\"}), then a summary ({\"type\":\"summary\","
                      "\"mtu\",\"overhead\",\"maximum\",\"address\"})");
    command->footer(
        "Probes carry the don't-fragment bit; sizes count the whole IP packet.\n"
        "Example: korvel mtu 192.0.2.1 --max 1500\n" +
        exitCodeHelp());
    command->callback([&context, options] { runMTU(context, *options); });
}

}  // namespace korvel::cli
