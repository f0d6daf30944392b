// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/neighbours/NeighboursRun.h"

#include "AgentKit/neighbours/NeighbourInterfaceError.h"
#include "platform/runtime/Task.h"

#include <utility>
#include <variant>

namespace korvel::NeighboursRun {
namespace {

using Events = platform::EventStream<AgentEvent>::Continuation;

// Ends the stream however the run leaves, a cancellation thrown by a wait included. After the
// final events this does nothing; after a cancellation it finishes without another event.
struct FinishOnExit {
    Events events;
    ~FinishOnExit() { events.finish(); }
};

// Surveys the chosen links and sends the outcome as events. The parameters are taken by value
// because the coroutine outlives the call that starts it.
asio::awaitable<void> run(Events events, std::string id, std::optional<std::string> interface,
                          platform::TaskHandle task, platform::Runtime* runtime) {
    // Declared before the first exit, so that each return below and a thrown cancellation finish
    // the stream.
    FinishOnExit finisher{events};
    // Reads the interface list: short, and the same call getifaddrs makes for every command.
    auto selected = IPv6Survey::links(interface);
    if (!selected) {
        events.yield(AgentEvent::error(id, std::string(description(selected.error()))));
        co_return;
    }
    const std::vector<IPv6Survey::Link> surveyed = *selected;
    const double wait = IPv6Survey::replyWait;
    std::optional<std::vector<IPv6Neighbour>> found =
        co_await IPv6Survey::survey(*runtime, surveyed, task, wait);
    // Without a result from the survey the run ends with neither an error nor a done event; the
    // finisher still closes the stream.
    if (!found) co_return;
    for (auto& event : NeighboursRun::events(id, surveyed, *found)) events.yield(std::move(event));
    events.yield(AgentEvent::done(id));
}

}  // namespace

platform::EventStream<AgentEvent> start(const std::string& id,
                                        const std::optional<std::string>& interface,
                                        platform::Runtime& runtime) {
    // Not a structured binding: lambdas capture it.
    auto created = platform::EventStream<AgentEvent>::create();
    Events events = created.second;
    // The lambda copies `id` and `interface`, since the caller's references may be gone when the
    // task runs. `runtime` is kept as a pointer and must outlive the task.
    auto task = platform::spawnTask(
        runtime, [events, id, interface, runtime = &runtime](platform::TaskHandle handle) {
            return run(events, id, interface, handle, runtime);
        });
    // A cancelled stream stops the task; a stream that the run finished itself needs no
    // cancellation.
    events.onTermination([task](platform::Termination why) {
        if (why == platform::Termination::cancelled) task.cancel();
    });
    return std::move(created.first);
}

std::vector<AgentEvent> events(const std::string& id, const std::vector<IPv6Survey::Link>& surveyed,
                               const std::vector<IPv6Neighbour>& neighbours, std::size_t perEvent) {
    // `records` holds at least one entry when its size is compared, so a limit of 0 would never
    // match and would put a whole link into one event.
    if (perEvent == 0) perEvent = 1;
    std::vector<AgentEvent> result;
    for (const auto& link : surveyed) {
        const std::size_t before = result.size();
        std::vector<ARPRecord> records;
        // Moves the collected records into a new event; the clear() brings the moved-from vector
        // back to a known empty state for the next batch.
        auto flush = [&] {
            result.push_back(AgentEvent{
                .id = id, .event = AgentEvent::Kind::neighbours, .entries = std::move(records)});
            records.clear();
        };
        for (const auto& neighbour : neighbours) {
            // Neighbours on an interface that is not in `surveyed` match no link and are left out.
            if (neighbour.interface != link.interface) continue;
            records.push_back(ARPRecord{neighbour.address.description(), neighbour.mac,
                                        neighbour.interface, neighbour.answered});
            if (records.size() == perEvent) flush();
        }
        // Sends the remainder, or one empty event if the link has had none. With a limit of 2,
        // five entries give events of 2, 2 and 1; four give 2 and 2 without an empty one after
        // them.
        if (!records.empty() || result.size() == before) flush();
    }
    return result;
}

}  // namespace korvel::NeighboursRun
