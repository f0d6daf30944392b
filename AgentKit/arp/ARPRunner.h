// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/arp/ARPRun.h"
#include "AgentKit/registry/MeasurementRunner.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>

namespace korvel {

// Carries out `arp` requests for request sessions, each as an ARPRun on `runtime`. Nothing is
// kept between runs.
class ARPRunner : public MeasurementRunner {
  public:
    // The largest usable host count a request may name (a /20).
    static constexpr std::uint64_t maxHosts = ARPRun::maxHosts;

    explicit ARPRunner(platform::Runtime& runtime) : runtime_(&runtime) {}

    // The network text as the request names it.
    static std::optional<std::string> statusTarget(const AgentRequest& request) {
        return request.network;
    }

    std::optional<std::string> target(const AgentRequest& request) const override {
        return statusTarget(request);
    }
    platform::EventStream<AgentEvent> run(const AgentRequest& request) override {
        return ARPRun::start(request.id, request.network, *runtime_);
    }

  private:
    platform::Runtime* runtime_;
};

}  // namespace korvel
