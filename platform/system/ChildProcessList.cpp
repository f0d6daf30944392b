// SPDX-License-Identifier: Apache-2.0
#include "platform/system/ChildProcessList.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace korvel::platform {

std::vector<ChildProcessInfo> childProcesses() {
    std::vector<ChildProcessInfo> children;
    const pid_t self = getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat;
        if (!std::getline(file, stat)) continue;
        // pid (comm) state ppid …; comm may contain spaces and parentheses.
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = '?';
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent != self) continue;
        children.push_back(
            {static_cast<pid_t>(std::stol(name)), stat.substr(open + 1, close - open - 1), state});
    }
    return children;
}

}  // namespace korvel::platform
