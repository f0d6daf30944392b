// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvel::platform {

// A live (not yet reaped) child of this process, zombies included.
struct ChildProcessInfo {
    pid_t pid = 0;
    std::string name;  // the kernel's command name (at most 15 characters)
    char state = '?';  // 'Z' for a zombie
};

// The children of this process as /proc shows them now.
std::vector<ChildProcessInfo> childProcesses();

}  // namespace korvel::platform
