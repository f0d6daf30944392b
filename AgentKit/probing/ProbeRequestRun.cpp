// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/probing/ProbeRequestRun.h"

#include "AgentKit/trace/TraceTarget.h"
#include "platform/runtime/Blocking.h"

#include <utility>

namespace korvel::ProbeRequestRun {
namespace {

// Ends the stream however the body leaves, a cancellation thrown by a wait included; after the
// final events this does nothing.
struct FinishOnExit {
    Events events;
    ~FinishOnExit() { events.finish(); }
};

asio::awaitable<void> feed(Events events, Body body, platform::TaskHandle task) {
    FinishOnExit finisher{events};
    co_await body(events, task);
}

}  // namespace

std::optional<std::string> host(const AgentRequest& request) {
    if (!request.host) return std::nullopt;
    return TraceTarget::validate(*request.host);
}

bool within(double value, double low, double high) {
    return value >= low && value <= high;
}

asio::awaitable<Expected<ProbeAddress, ProbeError>> resolve(
    platform::Runtime& runtime, std::string host, std::optional<ProbeAddress::Family> family) {
    // Plain pointers: the frame keeps `host` and `family` alive (GCC 12 may destroy temporaries
    // of a co_await expression twice).
    const std::string* name = &host;
    const std::optional<ProbeAddress::Family>* only = &family;
    co_return co_await platform::runBlocking(
        runtime.workers(), [name, only]() -> Expected<ProbeAddress, ProbeError> {
            return *only ? ProbeAddress::resolveBlocking(*name, **only)
                         : ProbeAddress::resolveBlocking(*name);
        });
}

AgentEvent targetEvent(const std::string& id, const std::string& host, const std::string& address) {
    return AgentEvent{
        .id = id, .event = AgentEvent::Kind::target, .host = host, .address = address};
}

platform::EventStream<AgentEvent> refused(const std::string& id, const std::string& message) {
    auto created = platform::EventStream<AgentEvent>::create();
    created.second.yield(AgentEvent::error(id, message));
    created.second.finish();
    return std::move(created.first);
}

platform::EventStream<AgentEvent> start(platform::Runtime& runtime, Body body) {
    auto created = platform::EventStream<AgentEvent>::create();
    Events events = created.second;
    auto task =
        platform::spawnTask(runtime, [events, body = std::move(body)](platform::TaskHandle handle) {
            return feed(events, body, handle);
        });
    events.onTermination([task](platform::Termination why) {
        if (why == platform::Termination::cancelled) task.cancel();
    });
    return std::move(created.first);
}

}  // namespace korvel::ProbeRequestRun
