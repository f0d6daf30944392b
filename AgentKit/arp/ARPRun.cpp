// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPRun.h"

#include "AgentKit/arp/ARPTable.h"
#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/neighbours/NeighbourMonitor.h"
#include "ProbeKit/sweep/PingSweep.h"
#include "platform/runtime/Blocking.h"
#include "platform/runtime/Task.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace korvel::ARPRun {
namespace {

using Events = platform::EventStream<AgentEvent>::Continuation;

// Spaces and tabs only: a line break is part of the text and makes it unparsable.
std::string_view trimSpacesAndTabs(std::string_view text) {
    auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Ends the stream however the run leaves, a cancellation thrown by a wait included. After the
// final events this does nothing; after a cancellation it finishes without another event.
struct FinishOnExit {
    Events events;
    ~FinishOnExit() { events.finish(); }
};

// The prober lives only for the sweep of one run.
struct CloseOnExit {
    std::shared_ptr<ICMPProber> prober;
    ~CloseOnExit() { prober->close(); }
};

// What the sweep found: the addresses that answered, and every complete neighbour entry the
// kernel announced meanwhile. The table holds only a few hundred entries machine-wide and
// forgets complete ones under the pressure of a large sweep, so a read after the sweep alone
// would miss most hosts; the announced entries fill the gap.
struct SweepResult {
    std::unordered_set<IPv4> answering;
    std::unique_ptr<NeighbourMonitor> monitor;
    bool cancelled = false;
};

asio::awaitable<SweepResult> sweep(platform::Runtime& runtime, const IPv4Network& network,
                                   const platform::TaskHandle& task) {
    SweepResult result;
    auto opened = ICMPProber::open(runtime, ProbeAddress::Family::v4);
    // Without an ICMP socket there is no sweep: the table is reported as it is, nobody answered.
    if (!opened) co_return result;
    CloseOnExit closer{opened.value()};
    // Subscribed before the first probe, so that no announcement is missed.
    result.monitor = NeighbourMonitor::start(runtime);

    auto events = PingSweep::sweep(runtime, network, closer.prober, sweepConcurrency, sweepTimeout);
    for (;;) {
        std::optional<PingSweep::Event> event = co_await events.next();
        if (task.isCancelled()) {
            result.cancelled = true;
            co_return result;
        }
        if (!event) break;
        if (const auto* alive = event->as<PingSweep::Event::Alive>()) {
            result.answering.insert(alive->host.address);
        }
    }
    co_return result;
}

// The table read after the sweep, completed by the entries announced during it; the latest
// state of each address and interface wins. Blocking: runs on the worker pool.
std::vector<ARPRecord> readTable(SweepResult& swept) {
    std::vector<ARPRecord> seen;
    if (swept.monitor) {
        for (const auto& entry : swept.monitor->entries()) seen.push_back(ARPTable::record(entry));
    }
    swept.monitor.reset();
    return ARPTable::merge(ARPTable::read(), seen);
}

asio::awaitable<void> run(Events events, std::string id, std::optional<std::string> text,
                          platform::TaskHandle task, platform::Runtime* runtime) {
    FinishOnExit finisher{events};
    auto checked = checkNetwork(text);
    if (const auto* error = std::get_if<ARPNetworkError>(&checked)) {
        events.yield(AgentEvent::error(id, std::string(description(*error))));
        co_return;
    }
    const IPv4Network network = std::get<IPv4Network>(checked);

    // Arguments by reference: the co_await expression holds no temporary that owns memory.
    SweepResult swept = co_await sweep(*runtime, network, task);
    if (swept.cancelled) co_return;

    std::vector<ARPRecord> table =
        co_await platform::runBlocking(runtime->workers(), [&swept] { return readTable(swept); });

    events.yield(AgentEvent{.id = id,
                            .event = AgentEvent::Kind::arp,
                            .entries = entries(std::move(table), network, swept.answering)});
    events.yield(AgentEvent::done(id));
}

}  // namespace

platform::EventStream<AgentEvent> start(const std::string& id,
                                        const std::optional<std::string>& network,
                                        platform::Runtime& runtime) {
    // Not a structured binding: lambdas capture it.
    auto created = platform::EventStream<AgentEvent>::create();
    Events events = created.second;
    auto task = platform::spawnTask(
        runtime, [events, id, network, runtime = &runtime](platform::TaskHandle handle) {
            return run(events, id, network, handle, runtime);
        });
    events.onTermination([task](platform::Termination why) {
        if (why == platform::Termination::cancelled) task.cancel();
    });
    return std::move(created.first);
}

std::variant<IPv4Network, ARPNetworkError> checkNetwork(const std::optional<std::string>& text) {
    if (!text || text->find('/') == std::string::npos) return ARPNetworkError::invalid;
    auto network = IPv4Network::parse(trimSpacesAndTabs(*text));
    if (!network) return ARPNetworkError::invalid;
    auto normalized = network->normalized();
    if (normalized.usableHostCount() > maxHosts) return ARPNetworkError::tooLarge;
    return normalized;
}

std::vector<ARPRecord> entries(std::vector<ARPRecord> table, const IPv4Network& network,
                               const std::unordered_set<IPv4>& answering) {
    std::vector<std::pair<IPv4, ARPRecord>> kept;
    for (auto& record : table) {
        auto address = IPv4::parse(record.ip);
        if (!address || !network.contains(*address)) continue;
        record.responds = answering.contains(*address);
        kept.emplace_back(*address, std::move(record));
    }
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ARPRecord> sorted;
    sorted.reserve(kept.size());
    for (auto& [address, record] : kept) sorted.push_back(std::move(record));
    return sorted;
}

}  // namespace korvel::ARPRun
