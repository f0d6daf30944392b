#include "AgentKit/arp/ARPRun.h"

#include "AgentKit/arp/ARPRunner.h"
#include "AgentKit/arp/ARPTable.h"
#include "AgentKit/arp/NeighbourMonitor.h"
#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/sweep/PingSweep.h"
#include "platform/runtime/Blocking.h"
#include "platform/runtime/Task.h"

#include <memory>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace korvel::ARPRun {
namespace {

using Events = platform::EventStream<AgentEvent>::Continuation;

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
    auto opened = ICMPProber::open(ProbeAddress::Family::v4);
    // Without an ICMP socket there is no sweep: the table is reported as it is, nobody answered.
    if (!opened) co_return result;
    CloseOnExit closer{opened.value()};
    // Subscribed before the first probe, so that no announcement is missed.
    result.monitor = NeighbourMonitor::start();

    auto events = PingSweep::sweep(runtime, network, closer.prober, ARPRunner::sweepConcurrency,
                                   ARPRunner::sweepTimeout);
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
    if (swept.monitor) seen = swept.monitor->entries();
    swept.monitor.reset();
    return ARPTable::merge(ARPTable::read(), seen);
}

asio::awaitable<void> run(Events events, std::string id, std::optional<std::string> text,
                          platform::TaskHandle task, platform::Runtime* runtime) {
    FinishOnExit finisher{events};
    auto checked = ARPRunner::checkNetwork(text);
    if (const auto* error = std::get_if<ARPNetworkError>(&checked)) {
        events.yield(AgentEvent{.id = id,
                                .event = AgentEvent::Kind::error,
                                .message = std::string(description(*error))});
        co_return;
    }
    const IPv4Network network = std::get<IPv4Network>(checked);

    // Arguments by reference: the co_await expression holds no temporary that owns memory.
    SweepResult swept = co_await sweep(*runtime, network, task);
    if (swept.cancelled) co_return;

    std::vector<ARPRecord> table =
        co_await platform::runBlocking([&swept] { return readTable(swept); }, *runtime);

    events.yield(
        AgentEvent{.id = id,
                   .event = AgentEvent::Kind::arp,
                   .entries = ARPRunner::entries(std::move(table), network, swept.answering)});
    events.yield(AgentEvent{.id = id, .event = AgentEvent::Kind::done});
}

}  // namespace

platform::EventStream<AgentEvent> start(const std::string& id,
                                        const std::optional<std::string>& network,
                                        platform::Runtime& runtime) {
    // Not a structured binding: lambdas capture it.
    auto created = platform::EventStream<AgentEvent>::create();
    Events events = created.second;
    auto task = platform::spawnTask(
        [events, id, network, runtime = &runtime](platform::TaskHandle handle) {
            return run(events, id, network, handle, runtime);
        },
        runtime);
    events.onTermination([task](platform::Termination why) {
        if (why == platform::Termination::cancelled) task.cancel();
    });
    return std::move(created.first);
}

}  // namespace korvel::ARPRun
