// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/arp/ARPRunning.h"
#include "AgentKit/trace/TraceRunning.h"

namespace korvel::test {

// Runs every trace and arp request to an immediate end, for servers that only need to say hello.
struct FinishedRunner : TraceRunning, ARPRunning {
    platform::EventStream<AgentEvent> trace(const AgentRequest&) override { return finished(); }
    platform::EventStream<AgentEvent> run(const AgentRequest&) override { return finished(); }
    static platform::EventStream<AgentEvent> finished() {
        auto [stream, continuation] = platform::EventStream<AgentEvent>::create();
        continuation.finish();
        return std::move(stream);
    }
};

}  // namespace korvel::test
