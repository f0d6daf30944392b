// SPDX-License-Identifier: Apache-2.0
// Linked into every test program (not into the benchmarks): the shared runtime's I/O threads stop
// once the last test has run, while main has not yet returned. Stopped only at exit, they would
// still answer a client's buffered lines while the program's static objects are destroyed.
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>

namespace {

class SharedRuntimeStop final : public ::testing::Environment {
  public:
    void TearDown() override { korvel::test::sharedRuntime().stopIOThreads(); }
};

// gtest owns the environment.
[[maybe_unused]] const auto* const registered =
    ::testing::AddGlobalTestEnvironment(new SharedRuntimeStop);

}  // namespace
