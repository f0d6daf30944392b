// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/neighbours/NeighboursRun.h"
#include "AgentKit/registry/MeasurementRunner.h"
#include "platform/runtime/Runtime.h"

namespace korvel {

// Carries out `neighbours` requests for request sessions, each as a NeighboursRun on `runtime`.
// Nothing is kept between runs.
class NeighboursRunner : public MeasurementRunner {
  public:
    explicit NeighboursRunner(platform::Runtime& runtime) : runtime_(&runtime) {}

    // The interface as the request names it, else what is surveyed.
    std::optional<std::string> target(const AgentRequest& request) const override {
        return request.interface.value_or("IPv6-Nachbarn");
    }
    platform::EventStream<AgentEvent> run(const AgentRequest& request) override {
        return NeighboursRun::start(request.id, request.interface, *runtime_);
    }

  private:
    platform::Runtime* runtime_;
};

}  // namespace korvel
