// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/ping/PingRun.h"
#include "AgentKit/registry/MeasurementRunner.h"
#include "platform/runtime/Runtime.h"

namespace korvel {

// Carries out `ping` requests for request sessions, each as a PingRun on `runtime`.
class PingRequestRunner : public MeasurementRunner {
  public:
    explicit PingRequestRunner(platform::Runtime& runtime) : runtime_(&runtime) {}

    std::optional<std::string> target(const AgentRequest& request) const override {
        return request.host;
    }
    platform::EventStream<AgentEvent> run(const AgentRequest& request) override {
        return PingRun::start(request, *runtime_);
    }

  private:
    platform::Runtime* runtime_;
};

}  // namespace korvel
