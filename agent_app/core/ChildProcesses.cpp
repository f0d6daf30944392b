// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/ChildProcesses.h"

#include "platform/system/ChildProcessList.h"

#include <thread>

namespace korvel {

bool waitForNoChildren(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!platform::childProcesses().empty()) {
        // The clock is read only after the list, so a zero timeout still looks once; a wait may
        // overrun by about one sleep.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace korvel
