#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvel::test {

// Live (not yet reaped) children of this process, zombies included, read from /proc.
struct ChildInfo {
    pid_t pid = 0;
    std::string name;  // the kernel's command name (at most 15 characters)
    char state = '?';  // 'Z' for a zombie
};
std::vector<ChildInfo> childProcesses();

// True while /proc still has an entry for `pid` (running or zombie).
bool processExists(pid_t pid);

// Number of descriptors this process has open.
std::size_t openDescriptorCount();

}  // namespace korvel::test
