// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/scan/ScanRun.h"

#include "AgentKit/probing/ProbeRequestRun.h"
#include "ProbeKit/ports/PortList.h"
#include "ProbeKit/ports/PortPreset.h"

#include <chrono>
#include <optional>
#include <utility>

namespace korvel::ScanRun {
namespace {

using ProbeRequestRun::Events;

asio::awaitable<void> run(Events events, std::string id, Settings settings,
                          platform::Runtime* runtime) {
    auto started = std::chrono::steady_clock::now();
    std::map<TCPState::Kind, std::int64_t> counts;
    auto total = static_cast<std::int64_t>(settings.ports.size());
    auto scan = PortScan::run(*runtime, settings.host, settings.ports, settings.timeout,
                              settings.concurrency, settings.banners);
    while (auto event = co_await scan.next()) {
        if (auto failed = event->as<PortScan::Event::Failed>()) {
            events.yield(AgentEvent::error(id, failed->text));
            co_return;
        }
        if (auto resolved = event->as<PortScan::Event::Resolved>()) {
            events.yield(ProbeRequestRun::targetEvent(id, settings.host, resolved->address.text));
        } else if (auto port = event->as<PortScan::Event::Result>()) {
            ++counts[port->result.state.kind];
            if (port->result.isOpen() || settings.all) {
                events.yield(AgentEvent{
                    .id = id, .event = AgentEvent::Kind::port, .port = portRecord(port->result)});
            }
        } else if (auto step = event->as<PortScan::Event::Progress>()) {
            events.yield(AgentEvent{.id = id,
                                    .event = AgentEvent::Kind::progress,
                                    .progress = ScanProgressRecord{step->done, step->total}});
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    events.yield(AgentEvent{.id = id,
                            .event = AgentEvent::Kind::summary,
                            .host = settings.host,
                            .scan = summaryRecord(total, counts, seconds)});
    events.yield(AgentEvent::done(id));
}

}  // namespace

Expected<Settings, std::string> check(const AgentRequest& request) {
    Settings settings;
    auto host = ProbeRequestRun::host(request);
    if (!host) return std::string(ProbeRequestRun::invalidHostMessage);
    settings.host = *host;
    std::string ports = request.ports.value_or("common");
    if (auto preset = PortPresets::fromRawValue(ports)) {
        settings.ports = PortPresets::ports(*preset);
    } else if (auto list = PortList::parse(ports)) {
        settings.ports = std::move(*list);
    } else {
        return std::string(
            "Keine gültige Portliste und kein bekannter Portsatz (höchstens 10000 Ports).");
    }
    if (request.concurrency) {
        if (*request.concurrency < 1 || *request.concurrency > maxConcurrency) {
            return std::string(
                "Die Zahl gleichzeitiger Verbindungsversuche muss zwischen 1 und 256 liegen.");
        }
        settings.concurrency = static_cast<int>(*request.concurrency);
    }
    if (request.timeout) {
        if (!ProbeRequestRun::within(*request.timeout, minTimeout, maxTimeout)) {
            return std::string("Die Wartezeit muss zwischen 0,01 und 5 Sekunden liegen.");
        }
        settings.timeout = *request.timeout;
    }
    settings.banners = request.banners.value_or(true);
    settings.all = request.all.value_or(false);
    return settings;
}

PortRecord portRecord(const PortResult& result) {
    PortRecord record{.port = result.port, .state = std::string(rawValue(result.state.kind))};
    if (result.isOpen()) record.ms = result.state.ms;
    record.service = result.service();
    record.banner = result.banner;
    return record;
}

ScanSummaryRecord summaryRecord(std::int64_t ports,
                                const std::map<TCPState::Kind, std::int64_t>& counts,
                                double seconds) {
    auto count = [&](TCPState::Kind kind) {
        auto it = counts.find(kind);
        return it == counts.end() ? std::int64_t{0} : it->second;
    };
    return ScanSummaryRecord{.ports = ports,
                             .open = count(TCPState::Kind::open),
                             .closed = count(TCPState::Kind::refused),
                             .filtered = count(TCPState::Kind::timeout),
                             .unreachable = count(TCPState::Kind::unreachable),
                             .notTried = count(TCPState::Kind::localFailure),
                             .seconds = seconds};
}

platform::EventStream<AgentEvent> start(const AgentRequest& request, platform::Runtime& runtime) {
    return ProbeRequestRun::startChecked(request, runtime, check, run);
}

}  // namespace korvel::ScanRun
