// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/system/ChildProcessList.h"

#include <sys/types.h>

#include <cstddef>

// What tests check about processes: their own rights and what a run left behind.
namespace korvel::test {

// The platform's listing of this process's children, for the tests' leftover checks.
using platform::childProcesses;

// True while /proc still has an entry for `pid` (running or zombie).
bool processExists(pid_t pid);

// Number of descriptors this process has open.
std::size_t openDescriptorCount();

// Whether the test runs as root (network namespaces, raw sockets).
bool isRoot();

}  // namespace korvel::test
