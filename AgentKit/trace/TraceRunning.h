// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "platform/runtime/EventStream.h"

namespace korvel {

// Runs traces for request sessions. The returned stream starts its work at once, carries the
// request's id on every event, ends by itself after `done` or `error`, and stops its work when
// the consumer ends it.
class TraceRunning {
  public:
    virtual ~TraceRunning() = default;
    virtual platform::EventStream<AgentEvent> trace(const AgentRequest& request) = 0;
};

}  // namespace korvel
