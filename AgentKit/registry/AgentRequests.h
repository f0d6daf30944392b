// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/registry/RequestRegistry.h"
#include "platform/runtime/Runtime.h"

namespace korvel {

// Every request kind the agent runs, each with its runner on `runtime`.
RequestRegistry agentRequests(platform::Runtime& runtime);

}  // namespace korvel
