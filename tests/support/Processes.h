#pragma once

#include "platform/ChildProcessList.h"

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvel::test {

// Live (not yet reaped) children of this process, zombies included, read from /proc.
using ChildInfo = platform::ChildProcessInfo;
using platform::childProcesses;

// True while /proc still has an entry for `pid` (running or zombie).
bool processExists(pid_t pid);

// Number of descriptors this process has open.
std::size_t openDescriptorCount();

}  // namespace korvel::test
