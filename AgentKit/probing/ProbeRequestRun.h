// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "ProbeKit/addressing/ProbeAddress.h"
#include "ProbeKit/addressing/ProbeError.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// What the ping, mtu and scan runs share: the target check, the resolution on the workers and
// the task that feeds a request's stream.
namespace korvel::ProbeRequestRun {

using Events = platform::EventStream<AgentEvent>::Continuation;
// Called once in the run's task; the references stay valid until its coroutine ends.
using Body = std::function<asio::awaitable<void>(const Events&, const platform::TaskHandle&)>;

// The answer to a host that is missing or cannot be a host name or an address.
inline constexpr std::string_view invalidHostMessage = "Ungültiges Ziel.";

// The bare host of a request (as a trace target is checked: a scheme, path, port and IPv6
// brackets dropped), or nothing when it names none or no valid one.
std::optional<std::string> host(const AgentRequest& request);

// Whether `value` lies in [low, high]; false for NaN.
bool within(double value, double low, double high);

// Resolves `host` on the runtime's workers: IPv4 first, or only `family` when given.
asio::awaitable<Expected<ProbeAddress, ProbeError>> resolve(
    platform::Runtime& runtime, std::string host, std::optional<ProbeAddress::Family> family);

// The `target` event a run sends once it knows the address.
AgentEvent targetEvent(const std::string& id, const std::string& host, const std::string& address);

// A stream that holds only the error event `message` and is over.
platform::EventStream<AgentEvent> refused(const std::string& id, const std::string& message);

// Runs `body` in a task of its own on `runtime`, feeding the returned stream; the stream ends
// when the body returns or throws (a cancellation included), and ending it from the consumer
// side cancels the task.
platform::EventStream<AgentEvent> start(platform::Runtime& runtime, Body body);

// The request checked by `check` (an Expected of the run's settings, or the refusal's text),
// then `run(events, id, settings, &runtime)` in a task of its own; or the refusal as the
// stream's only event.
template <class Check, class Run>
platform::EventStream<AgentEvent> startChecked(const AgentRequest& request,
                                               platform::Runtime& runtime, Check check, Run run) {
    auto checked = check(request);
    if (!checked) return refused(request.id, checked.error());
    return start(runtime, [id = request.id, settings = *checked, runtime = &runtime, run](
                              const Events& events, const platform::TaskHandle&) {
        return run(events, id, settings, runtime);
    });
}

}  // namespace korvel::ProbeRequestRun
