// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/sweep/PingSweep.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/commands/probe/ProbeTarget.h"
#include "cli/support/FiniteNumber.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <chrono>
#include <memory>
#include <string>

namespace korvel::cli {

namespace {

// Beyond a /16 a sweep takes minutes and is rarely what was meant.
constexpr int shortestPrefix = 16;

struct SweepOptions {
    std::string network;
    int window = 128;
    double timeout = 0.8;
    bool json = false;
};

ExitCode runSweep(Context& context, const SweepOptions& options) {
    auto network = IPv4Network::parse(options.network);
    if (!network) {
        return fail(context, ExitCode::usage,
                    "sweep: not an IPv4 network: " + options.network + " (example: 192.0.2.0/24)");
    }
    if (network->prefix() < shortestPrefix) {
        return fail(context, ExitCode::usage,
                    "sweep: " + network->description() + " is larger than a /16; sweep its parts");
    }
    return runCommand(context, [&context, &options, network]() -> asio::awaitable<ExitCode> {
        auto prober = openProber(context, ProbeAddress::Family::v4);
        if (!prober) co_return ExitCode::measurementError;
        auto started = std::chrono::steady_clock::now();
        auto total = static_cast<std::int64_t>(network->usableHostCount());
        std::int64_t alive = 0;
        ProgressLine progress(context);
        auto events =
            PingSweep::sweep(context.runtime(), *network, prober, options.window, options.timeout);
        while (auto event = co_await events.next()) {
            if (auto answered = event->as<PingSweep::Event::Alive>()) {
                ++alive;
                progress.clear();
                const auto& host = answered->host;
                if (options.json) {
                    printJSONLine(context, {{"type", "host"},
                                            {"address", host.address.description()},
                                            {"rtt", host.rtt}});
                } else {
                    context.out() << padded(host.address.description(), 15) << "  "
                                  << fixed(host.rtt, 3) << " ms\n"
                                  << std::flush;
                }
            } else if (auto step = event->as<PingSweep::Event::Progress>()) {
                progress.show("Swept " + std::to_string(step->done) + " of " +
                              std::to_string(step->total) + " addresses, " + std::to_string(alive) +
                              " answered");
            }
        }
        progress.clear();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        auto normalized = network->normalized().description();
        if (options.json) {
            printJSONLine(context, {{"type", "summary"},
                                    {"network", normalized},
                                    {"probed", total},
                                    {"alive", alive},
                                    {"seconds", seconds}});
        } else {
            context.out() << alive << " of " << total << " addresses in " << normalized
                          << " answered (" << fixed(seconds, 1) << " s)\n"
                          << std::flush;
        }
        co_return ExitCode::ok;
    });
}

}  // namespace

void addSweepCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<SweepOptions>();
    auto* command = app.add_subcommand(
        "sweep", "Find the hosts of an IPv4 network (at most a /16) that answer ICMP echo");
    command->add_option("NETWORK", options->network, "IPv4 network, e.g. 192.0.2.0/24")->required();
    command->add_option("--window", options->window, "Probes in flight at once")
        ->check(CLI::Range(1, 4096))
        ->capture_default_str();
    command->add_option("--timeout", options->timeout, "Seconds to wait for each answer")
        ->check(CLI::Range(0.01, 60.0))
        ->check(finiteNumber())
        ->capture_default_str();
    command->add_flag("--json", options->json,
                      "One JSON object per answering host ({\"type\":\"host\",\"address\","
                      "\"rtt\"}), then a summary ({\"type\":\"summary\",\"network\",\"probed\","
                      "\"alive\",\"seconds\"})");
    command->footer(
        "Hosts are printed as they answer; a progress line shows on a terminal.\n"
        "Example: korvel sweep 192.0.2.0/24 --window 256\n" +
        exitCodeHelp());
    command->callback([&context, options] { runSweep(context, *options); });
}

}  // namespace korvel::cli
