// SPDX-License-Identifier: Apache-2.0
#include "support/Processes.h"

#include <unistd.h>

#include <filesystem>
#include <string>

namespace korvel::test {

bool processExists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

std::size_t openDescriptorCount() {
    std::size_t count = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         it != std::filesystem::directory_iterator(); ++it) {
        ++count;
    }
    return count;
}

bool isRoot() {
    return ::geteuid() == 0;
}

}  // namespace korvel::test
