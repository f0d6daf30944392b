// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ports/PortLink.h"
#include "ProbeKit/ports/PortList.h"
#include "ProbeKit/ports/PortPreset.h"
#include "ProbeKit/tcp/PortScan.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/support/FiniteNumber.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <chrono>
#include <map>
#include <memory>
#include <string>

namespace korvel::cli {

namespace {

struct ScanOptions {
    std::string host;
    std::string ports = "common";
    int concurrency = 128;
    double timeout = 1;
    bool noBanners = false;
    bool all = false;
    bool json = false;
};

// How the state reads in a port list: a refused connect is a closed port, a silent one filtered.
std::string stateLabel(TCPState::Kind kind) {
    switch (kind) {
        case TCPState::Kind::open:
            return "open";
        case TCPState::Kind::refused:
            return "closed";
        case TCPState::Kind::timeout:
            return "filtered";
        case TCPState::Kind::unreachable:
            return "unreachable";
        case TCPState::Kind::localFailure:
            return "not tried";
    }
    return {};
}

std::optional<std::vector<std::uint16_t>> portsOf(const std::string& text) {
    if (auto preset = PortPresets::fromRawValue(text)) return PortPresets::ports(*preset);
    return PortList::parse(text);
}

std::string presetNames() {
    std::string names;
    for (auto preset : PortPresets::all) {
        if (!names.empty()) names += ", ";
        names += PortPresets::rawValue(preset);
    }
    return names;
}

void printResult(const Context& context, const ScanOptions& options, const PortResult& result) {
    auto service = result.service();
    auto link =
        result.isOpen() ? PortLink::url(options.host, result.port, result.banner) : std::nullopt;
    if (options.json) {
        nlohmann::json object{{"type", "port"},
                              {"port", result.port},
                              {"state", std::string(rawValue(result.state.kind))}};
        if (result.isOpen()) object["ms"] = result.state.ms;
        if (service) object["service"] = *service;
        if (result.banner) object["banner"] = *result.banner;
        if (link) object["link"] = *link;
        printJSONLine(context, object);
        return;
    }
    std::string line = padded(std::to_string(result.port) + "/tcp", 9) + " " +
                       padded(stateLabel(result.state.kind), 11) + " " +
                       padded(service.value_or(""), 16);
    if (result.banner) line += " " + shown(*result.banner);
    if (link) line += "  " + shown(*link);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    context.out() << line << '\n' << std::flush;
}

ExitCode runScan(Context& context, const ScanOptions& options) {
    auto ports = portsOf(options.ports);
    if (!ports) {
        return fail(context, ExitCode::usage,
                    "scan: -p: not a port list or preset: " + options.ports +
                        " (lists like 22,80,8000-8100 of at most 10000 ports; presets: " +
                        presetNames() + ")");
    }
    return runCommand(context, [&context, &options, ports]() -> asio::awaitable<ExitCode> {
        auto started = std::chrono::steady_clock::now();
        std::map<TCPState::Kind, std::int64_t> counts;
        std::string address;
        ProgressLine progress(context);
        progress.show("Resolving " + options.host + " …");
        auto events = PortScan::run(context.runtime(), options.host, *ports, options.timeout,
                                    options.concurrency, !options.noBanners);
        while (auto event = co_await events.next()) {
            if (auto failed = event->as<PortScan::Event::Failed>()) {
                progress.clear();
                co_return fail(context, ExitCode::measurementError, failed->text);
            }
            if (auto resolved = event->as<PortScan::Event::Resolved>()) {
                address = resolved->address.text;
            } else if (auto port = event->as<PortScan::Event::Result>()) {
                ++counts[port->result.state.kind];
                if (port->result.isOpen() || options.all) {
                    progress.clear();
                    printResult(context, options, port->result);
                }
            } else if (auto step = event->as<PortScan::Event::Progress>()) {
                progress.show("Scanned " + std::to_string(step->done) + " of " +
                              std::to_string(step->total) + " ports, " +
                              std::to_string(counts[TCPState::Kind::open]) + " open");
            }
        }
        progress.clear();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        auto count = [&](TCPState::Kind kind) { return counts[kind]; };
        if (options.json) {
            printJSONLine(context, {{"type", "summary"},
                                    {"host", options.host},
                                    {"address", address},
                                    {"ports", ports->size()},
                                    {"open", count(TCPState::Kind::open)},
                                    {"closed", count(TCPState::Kind::refused)},
                                    {"filtered", count(TCPState::Kind::timeout)},
                                    {"unreachable", count(TCPState::Kind::unreachable)},
                                    {"notTried", count(TCPState::Kind::localFailure)},
                                    {"seconds", seconds}});
        } else {
            std::string line = std::to_string(count(TCPState::Kind::open)) + " open, " +
                               std::to_string(count(TCPState::Kind::refused)) + " closed, " +
                               std::to_string(count(TCPState::Kind::timeout)) + " filtered";
            if (auto n = count(TCPState::Kind::unreachable)) {
                line += ", " + std::to_string(n) + " unreachable";
            }
            context.out() << line << " of " << ports->size() << " ports on " << options.host << " ("
                          << address << ") in " << fixed(seconds, 1) << " s\n"
                          << std::flush;
        }
        if (auto n = count(TCPState::Kind::localFailure)) {
            co_return fail(context, ExitCode::measurementError,
                           std::to_string(n) +
                               " ports could not be tried: this machine ran out of file "
                               "descriptors or local ports");
        }
        co_return ExitCode::ok;
    });
}

}  // namespace

void addScanCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<ScanOptions>();
    auto* command =
        app.add_subcommand("scan", "Try TCP connections to the ports of a host; read banners");
    command->add_option("HOST", options->host, "Host name or address")->required();
    command
        ->add_option("-p,--ports", options->ports,
                     "Port list (22,80,8000-8100) or preset (" + presetNames() + ")")
        ->capture_default_str();
    command->add_option("--concurrency", options->concurrency, "Connection attempts at once")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    command->add_option("--timeout", options->timeout, "Seconds for each connection attempt")
        ->check(CLI::Range(0.01, 600.0))
        ->check(finiteNumber())
        ->capture_default_str();
    command->add_flag("--no-banners", options->noBanners,
                      "Do not read what open ports send (one connection per port)");
    command->add_flag("--all", options->all, "Also list closed, filtered and unreachable ports");
    command->add_flag(
        "--json", options->json,
        "One JSON object per listed port ({\"type\":\"port\",\"port\",\"state\": "
        "open|refused|timeout|unreachable|localFailure,\"ms\",\"service\","
        "\"banner\",\"link\"}), then a summary ({\"type\":\"summary\",\"ports\","
        "\"open\",\"closed\",\"filtered\",\"unreachable\",\"notTried\",\"seconds\"})");
    command->footer(
        "Open ports are listed as they are found, with service name, banner and a link to open "
        "them; closed means refused, filtered means no answer within the timeout. A progress "
        "line shows on a terminal.\nExample: korvel scan 192.0.2.1 -p web --all\n" +
        exitCodeHelp());
    command->callback([&context, options] { runScan(context, *options); });
}

}  // namespace korvel::cli
