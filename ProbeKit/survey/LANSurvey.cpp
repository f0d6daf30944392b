// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/survey/LANSurvey.h"

#include "ProbeKit/neighbours/NeighbourMonitor.h"
#include "ProbeKit/survey/NeighbourTable.h"
#include "platform/runtime/Blocking.h"

#include <algorithm>
#include <utility>

namespace korvel::LANSurvey {
namespace {

// The prober lives only for the sweep of one survey.
struct CloseOnExit {
    std::shared_ptr<ICMPProber> prober;
    ~CloseOnExit() {
        if (prober) prober->close();
    }
};

// The table read after the sweep, completed by the entries announced during it; the latest
// state of each address and interface wins. Blocking.
std::vector<LANNeighbour> readTable(std::unique_ptr<NeighbourMonitor>& monitor) {
    std::vector<LANNeighbour> seen;
    if (monitor) {
        for (const auto& announced : monitor->entries()) {
            seen.push_back(NeighbourTable::entry(announced));
        }
    }
    monitor.reset();
    return NeighbourTable::merge(NeighbourTable::read(), seen);
}

}  // namespace

asio::awaitable<std::optional<Result>> survey(platform::Runtime& runtime,
                                              const IPv4Network& network,
                                              const std::shared_ptr<ICMPProber>& prober,
                                              const platform::TaskHandle& task,
                                              const ProgressHandler& onProgress) {
    Result result;
    std::unique_ptr<NeighbourMonitor> monitor;
    if (prober) {
        CloseOnExit closer{prober};
        // Subscribed before the first probe, so that no announcement is missed.
        monitor = NeighbourMonitor::start(runtime);
        auto events =
            PingSweep::sweep(runtime, network, closer.prober, sweepConcurrency, sweepTimeout);
        for (;;) {
            std::optional<PingSweep::Event> event = co_await events.next();
            if (task.isCancelled()) co_return std::nullopt;
            if (!event) break;
            if (const auto* alive = event->as<PingSweep::Event::Alive>()) {
                result.answering.push_back(alive->host);
            } else if (const auto* step = event->as<PingSweep::Event::Progress>()) {
                if (onProgress) {
                    onProgress({step->done, step->total,
                                static_cast<std::int64_t>(result.answering.size())});
                }
            }
        }
    }
    // The worker stops the monitor right before its read. The lambda captures a pointer into
    // this frame only: GCC 12 may destroy temporaries of a co_await expression twice.
    std::unique_ptr<NeighbourMonitor>* held = &monitor;
    std::vector<LANNeighbour> table =
        co_await platform::runBlocking(runtime.workers(), [held] { return readTable(*held); });
    result.neighbours = inNetwork(std::move(table), network);
    co_return result;
}

std::vector<LANNeighbour> inNetwork(std::vector<LANNeighbour> table, const IPv4Network& network) {
    std::erase_if(table,
                  [&](const LANNeighbour& entry) { return !network.contains(entry.address); });
    std::stable_sort(table.begin(), table.end(),
                     [](const auto& a, const auto& b) { return a.address < b.address; });
    return table;
}

}  // namespace korvel::LANSurvey
