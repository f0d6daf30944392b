// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"

namespace korvel::test {

// The runtime that tests and benchmarks pass to the code under test unless a test needs one of
// its own (other pool sizes, a runtime it stops). Made on first use and never destroyed: fixtures
// with static lifetime may still post work while the test program exits; its I/O threads are
// stopped at exit instead.
platform::Runtime& sharedRuntime();

}  // namespace korvel::test
