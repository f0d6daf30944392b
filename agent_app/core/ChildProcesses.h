// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>

namespace korvel {

// Waits until this process has no child processes left (they are reaped by their owners), at
// most `timeout`. True when none are left. Used at shutdown so that no traceroute outlives us.
bool waitForNoChildren(std::chrono::milliseconds timeout);

}  // namespace korvel
