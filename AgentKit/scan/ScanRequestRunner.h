// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/registry/MeasurementRunner.h"
#include "AgentKit/scan/ScanRun.h"
#include "platform/runtime/Runtime.h"

namespace korvel {

// Carries out `scan` requests for request sessions, each as a ScanRun on `runtime`.
class ScanRequestRunner : public MeasurementRunner {
  public:
    explicit ScanRequestRunner(platform::Runtime& runtime) : runtime_(&runtime) {}

    std::optional<std::string> target(const AgentRequest& request) const override {
        return request.host;
    }
    platform::EventStream<AgentEvent> run(const AgentRequest& request) override {
        return ScanRun::start(request, *runtime_);
    }

  private:
    platform::Runtime* runtime_;
};

}  // namespace korvel
