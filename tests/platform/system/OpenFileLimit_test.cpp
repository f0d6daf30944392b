// SPDX-License-Identifier: Apache-2.0
#include "platform/system/OpenFileLimit.h"

#include <gtest/gtest.h>

using namespace korvel::platform;

// Lowers the soft open-file limit to 64 and checks that raiseOpenFileLimit() lifts it to the hard
// limit.
TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    if (original.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
    // The hard limit stays as it is, since an unprivileged process that lowers it can't raise it
    // again.
    rlimit lowered{64, original.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

    auto result = raiseOpenFileLimit();
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(result.problem, "");
    EXPECT_EQ(result.limit, original.rlim_max);
    EXPECT_EQ(now.rlim_cur, original.rlim_max);
    EXPECT_EQ(now.rlim_max, original.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &original);
}
