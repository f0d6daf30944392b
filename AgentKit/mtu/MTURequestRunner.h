// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/mtu/MTURun.h"
#include "AgentKit/registry/MeasurementRunner.h"
#include "platform/runtime/Runtime.h"

namespace korvel {

// Carries out `mtu` requests for request sessions, each as an MTURun on `runtime`.
class MTURequestRunner : public MeasurementRunner {
  public:
    explicit MTURequestRunner(platform::Runtime& runtime) : runtime_(&runtime) {}

    std::optional<std::string> target(const AgentRequest& request) const override {
        return request.host;
    }
    platform::EventStream<AgentEvent> run(const AgentRequest& request) override {
        return MTURun::start(request, *runtime_);
    }

  private:
    platform::Runtime* runtime_;
};

}  // namespace korvel
