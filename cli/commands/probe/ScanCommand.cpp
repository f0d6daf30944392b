// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/scan/ScanRun.h"
#include "ProbeKit/ports/PortLink.h"
#include "ProbeKit/ports/PortList.h"
#include "ProbeKit/ports/PortPreset.h"
#include "ProbeKit/tcp/PortScan.h"
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/support/FiniteNumber.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <chrono>
#include <functional>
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
    AgentOptions agent;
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

// The state's label for its wire text; an unknown text as it is.
std::string stateLabel(const std::string& state) {
    for (auto kind : {TCPState::Kind::open, TCPState::Kind::refused, TCPState::Kind::timeout,
                      TCPState::Kind::unreachable, TCPState::Kind::localFailure}) {
        if (rawValue(kind) == state) return stateLabel(kind);
    }
    return shown(state);
}

void printResult(const Context& context, const ScanOptions& options, const PortRecord& result) {
    bool open = result.state == rawValue(TCPState::Kind::open);
    std::optional<std::string> link;
    if (open && result.port > 0 && result.port <= 65535) {
        link = PortLink::url(options.host, static_cast<std::uint16_t>(result.port), result.banner);
    }
    if (options.json) {
        nlohmann::json object{{"type", "port"}, {"port", result.port}, {"state", result.state}};
        if (result.ms) object["ms"] = *result.ms;
        if (result.service) object["service"] = *result.service;
        if (result.banner) object["banner"] = *result.banner;
        if (link) object["link"] = *link;
        printJSONLine(context, object);
        return;
    }
    std::string line = padded(std::to_string(result.port) + "/tcp", 9) + " " +
                       padded(stateLabel(result.state), 11) + " " +
                       padded(shown(result.service.value_or("")), 16);
    if (result.banner) line += " " + shown(*result.banner);
    if (link) line += "  " + shown(*link);
    while (!line.empty() && line.back() == ' ') line.pop_back();
    context.out() << line << '\n' << std::flush;
}

ExitCode printSummary(Context& context, const ScanOptions& options, const std::string& address,
                      const ScanSummaryRecord& summary);

ExitCode runScanHere(Context& context, const ScanOptions& options) {
    auto ports = portsOf(options.ports);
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
                    printResult(context, options, ScanRun::portRecord(port->result));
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
        auto summary =
            ScanRun::summaryRecord(static_cast<std::int64_t>(ports->size()), counts, seconds);
        co_return printSummary(context, options, address, summary);
    });
}

ExitCode runScanOnAgent(Context& context, const ScanOptions& options) {
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        auto hello =
            co_await agentServing(context, options.agent, "scan", options.json, connection);
        if (!hello) co_return context.exitCode();
        AgentRequest request{.id = AgentConnection::newRequestID(),
                             .cmd = AgentRequest::Command::scan};
        request.host = options.host;
        request.ports = options.ports;
        request.concurrency = options.concurrency;
        request.timeout = options.timeout;
        request.banners = !options.noBanners;
        if (options.all) request.all = true;
        auto events = connection->request(std::move(request));
        std::string address;
        std::int64_t open = 0;
        std::optional<ScanSummaryRecord> summary;
        ProgressLine progress(context);
        progress.show("Waiting for the agent …");
        std::function<void(const AgentEvent&)> show = [&](const AgentEvent& event) {
            if (event.event == AgentEvent::Kind::target) {
                address = event.address.value_or("");
            } else if (event.event == AgentEvent::Kind::port && event.port) {
                if (event.port->state == rawValue(TCPState::Kind::open)) ++open;
                progress.clear();
                printResult(context, options, *event.port);
            } else if (event.event == AgentEvent::Kind::progress && event.progress) {
                progress.show("Scanned " + std::to_string(event.progress->done) + " of " +
                              std::to_string(event.progress->total) + " ports, " +
                              std::to_string(open) + " open");
            } else if (event.event == AgentEvent::Kind::summary && event.scan) {
                summary = event.scan;
            }
        };
        auto end = co_await readEvents(events, show);
        progress.clear();
        if (end.failure || end.remoteError) co_return reportEnd(context, end);
        if (!summary) co_return ExitCode::measurementError;
        co_return printSummary(context, options, address, *summary);
    });
    closeAfterSends(connection);
    return code;
}

ExitCode runScan(Context& context, const ScanOptions& options) {
    if (!portsOf(options.ports)) {
        return fail(context, ExitCode::usage,
                    "scan: -p: not a port list or preset: " + options.ports +
                        " (lists like 22,80,8000-8100 of at most 10000 ports; presets: " +
                        presetNames() + ")");
    }
    return options.agent.agent.empty() ? runScanHere(context, options)
                                       : runScanOnAgent(context, options);
}

ExitCode printSummary(Context& context, const ScanOptions& options, const std::string& address,
                      const ScanSummaryRecord& summary) {
    if (options.json) {
        printJSONLine(context, {{"type", "summary"},
                                {"host", options.host},
                                {"address", address},
                                {"ports", summary.ports},
                                {"open", summary.open},
                                {"closed", summary.closed},
                                {"filtered", summary.filtered},
                                {"unreachable", summary.unreachable},
                                {"notTried", summary.notTried},
                                {"seconds", summary.seconds}});
    } else {
        std::string line = std::to_string(summary.open) + " open, " +
                           std::to_string(summary.closed) + " closed, " +
                           std::to_string(summary.filtered) + " filtered";
        if (summary.unreachable > 0) {
            line += ", " + std::to_string(summary.unreachable) + " unreachable";
        }
        context.out() << line << " of " << summary.ports << " ports on " << shown(options.host)
                      << " (" << shown(address) << ") in " << fixed(summary.seconds, 1) << " s\n"
                      << std::flush;
    }
    if (summary.notTried > 0) {
        return fail(context, ExitCode::measurementError,
                    std::to_string(summary.notTried) +
                        " ports could not be tried: this machine ran out of file "
                        "descriptors or local ports");
    }
    return ExitCode::ok;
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
    addAgentOptions(*command, options->agent, AgentPresence::optional);
    command->add_flag(
        "--json", options->json,
        "One JSON object per listed port ({\"type\":\"port\",\"port\",\"state\": "
        "open|refused|timeout|unreachable|localFailure,\"ms\",\"service\","
        "\"banner\",\"link\"}), then a summary ({\"type\":\"summary\",\"ports\","
        "\"open\",\"closed\",\"filtered\",\"unreachable\",\"notTried\",\"seconds\"})");
    command->footer(
        "Open ports are listed as they are found, with service name, banner and a link to open "
        "them; closed means refused, filtered means no answer within the timeout. A progress "
        "line shows on a terminal. With --agent the agent scans from where it stands: at most "
        "256 attempts at once and 5 s each. " +
        agentHelp() + "\nExample: korvel scan 192.0.2.1 -p web --all\n" + exitCodeHelp());
    command->callback([&context, options] { runScan(context, *options); });
}

}  // namespace korvel::cli
