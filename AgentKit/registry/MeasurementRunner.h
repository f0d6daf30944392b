// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "platform/runtime/EventStream.h"

#include <optional>
#include <string>

namespace korvel {

// Carries out one kind of request for the sessions (trace, arp, …); registered in a
// RequestRegistry under its command. Called on the session's queue, so both methods return
// at once: blocking work belongs to the run, on the runtime's pools.
class MeasurementRunner {
  public:
    virtual ~MeasurementRunner() = default;

    // What the agent's status shows as the request's target, or nothing when it names none the
    // status should show.
    virtual std::optional<std::string> target(const AgentRequest& request) const = 0;

    // Starts the measurement of `request`. The stream carries the request's id on every event,
    // ends by itself after `done` or `error`, and stops its work when the consumer ends it.
    virtual platform::EventStream<AgentEvent> run(const AgentRequest& request) = 0;
};

}  // namespace korvel
