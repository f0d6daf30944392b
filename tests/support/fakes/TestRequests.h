// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/arp/ARPRunner.h"
#include "AgentKit/registry/RequestRegistry.h"
#include "AgentKit/trace/TracerouteRunner.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace korvel::test {

using OpenRun = std::function<platform::EventStream<AgentEvent>(const AgentRequest&)>;
using StatusTarget = std::function<std::optional<std::string>(const AgentRequest&)>;

// A runner whose streams the test makes with `open`; its status target is the one the agent's own
// runner of that kind reports.
class OpeningRunner : public MeasurementRunner {
  public:
    OpeningRunner(StatusTarget target, OpenRun open)
        : target_(std::move(target)), open_(std::move(open)) {}
    std::optional<std::string> target(const AgentRequest& request) const override {
        return target_(request);
    }
    platform::EventStream<AgentEvent> run(const AgentRequest& request) override {
        return open_(request);
    }

  private:
    StatusTarget target_;
    OpenRun open_;
};

// The agent's kinds (trace, arp), each opening its streams with `open`.
inline RequestRegistry requestsOpening(const OpenRun& open) {
    RequestRegistry requests;
    requests.add(AgentRequest::Command::trace,
                 std::make_shared<OpeningRunner>(TracerouteRunner::statusTarget, open));
    requests.add(AgentRequest::Command::arp,
                 std::make_shared<OpeningRunner>(ARPRunner::statusTarget, open));
    return requests;
}

// Every trace and arp request runs to an immediate end, for servers that only need to say hello.
inline RequestRegistry finishedRequests() {
    return requestsOpening(
        [](const AgentRequest&) { return platform::EventStream<AgentEvent>::finished(); });
}

}  // namespace korvel::test
