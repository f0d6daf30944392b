// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>

namespace korvel {

// Whether the agent's owner allows the toolkit kinds (RequestAccess::toolkit). The host flips
// it on its thread; sessions read it for each hello and each request on the server's queue, so
// a change applies to the next request without a restart.
class ToolkitSwitch {
  public:
    explicit ToolkitSwitch(bool allowed = false) : allowed_(allowed) {}

    bool isAllowed() const { return allowed_.load(std::memory_order_relaxed); }
    void set(bool allowed) { allowed_.store(allowed, std::memory_order_relaxed); }

  private:
    std::atomic<bool> allowed_;
};

}  // namespace korvel
