// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/registry/MeasurementRunner.h"
#include "AgentKit/watch/WatchFeed.h"

#include <memory>
#include <utility>

namespace korvel {

// Carries out `watch` requests: each is a subscription to the agent's WatchFeed, which runs
// until the client cancels it or closes its connection.
class WatchRunner : public MeasurementRunner {
  public:
    explicit WatchRunner(std::shared_ptr<WatchFeed> feed) : feed_(std::move(feed)) {}

    // A subscription measures nothing: the status keeps showing the last target.
    std::optional<std::string> target(const AgentRequest&) const override { return std::nullopt; }
    platform::EventStream<AgentEvent> run(const AgentRequest& request) override {
        return feed_->subscribe(request.id);
    }

  private:
    std::shared_ptr<WatchFeed> feed_;
};

}  // namespace korvel
