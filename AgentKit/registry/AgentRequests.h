// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/registry/RequestRegistry.h"
#include "AgentKit/watch/WatchFeed.h"
#include "platform/runtime/Runtime.h"

namespace korvel {

// Every request kind the agent runs, each with its runner on `runtime`; `watch` subscriptions
// follow `watchFeed` (null: an agent that watches nothing, whose subscriptions are refused).
RequestRegistry agentRequests(platform::Runtime& runtime,
                              std::shared_ptr<WatchFeed> watchFeed = nullptr);

}  // namespace korvel
