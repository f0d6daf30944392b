#pragma once

#include "platform/system/ChildProcessList.h"

#include <sys/types.h>

#include <cstddef>

namespace korvel::test {

// The platform's listing of this process's children, for the tests' leftover checks.
using platform::childProcesses;

// True while /proc still has an entry for `pid` (running or zombie).
bool processExists(pid_t pid);

// Number of descriptors this process has open.
std::size_t openDescriptorCount();

}  // namespace korvel::test
