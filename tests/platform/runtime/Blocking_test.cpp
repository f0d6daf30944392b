// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime/Blocking.h"
#include "platform/runtime/Seconds.h"

#include "support/Await.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <stdexcept>
#include <thread>

namespace korvel::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A blocking call that outlasts its deadline (a resolver that does not answer) is waited for
// only until the deadline; one that comes in time gives its result.
TEST(RunBlockingUntil, WaitsForTheCallOnlyUntilTheDeadline) {
    // The runtime is shared between tests, so the two-second sleep below may still hold one of its
    // workers after this test has moved on.
    auto& runtime = test::sharedRuntime();
    // Three times work together here: the deadline of 200 ms, the bound of 1500 ms checked below
    // and this sleep of 2 s. Waiting for the whole call would take at least 2000 ms and break the
    // bound, while 1300 ms remain for a slow machine.
    auto slow = [] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        return 7;
    };
    auto started = Clock::now();
    auto late = test::runAwaitable(
        runBlockingUntil(runtime.workers(), started + std::chrono::milliseconds(200), slow));
    // Running out of time is an empty result, not an exception.
    EXPECT_FALSE(late);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500));

    auto quick = [] { return 8; };
    auto inTime = test::runAwaitable(
        runBlockingUntil(runtime.workers(), Clock::now() + std::chrono::seconds(10), quick));
    // An empty result does not compare equal to 8, so this also proves that the deadline did not
    // strike.
    EXPECT_EQ(inTime, 8);

    // The return type has to be spelled out: a body that only throws would be deduced as void.
    auto failing = []() -> int { throw std::runtime_error("lookup broke"); };
    EXPECT_THROW(test::runAwaitable(runBlockingUntil(
                     runtime.workers(), Clock::now() + std::chrono::seconds(10), failing)),
                 std::runtime_error);
}

TEST(CheckedSeconds, RefusesWhatIsNoTimeSpanAndCutsTheRestToAYear) {
    // NaN needs its own case because it compares false with everything, so a plain test for less
    // than zero would let it through.
    for (double seconds :
         {-0.001, -1.0, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(checkedSeconds(seconds, "the test's time-out"), std::invalid_argument)
            << seconds;
    }
    EXPECT_EQ(checkedSeconds(0, "zero"), std::chrono::nanoseconds(0));
    EXPECT_EQ(checkedSeconds(1.5, "a second and a half"), std::chrono::milliseconds(1500));
    // 1e300 seconds cannot be held as 64-bit nanoseconds, which end near 9.2e18. The value must be
    // cut before it is converted, because an out-of-range conversion from double to integer is
    // undefined.
    EXPECT_EQ(checkedSeconds(1e300, "ages"),
              std::chrono::nanoseconds(static_cast<std::int64_t>(longestSeconds * 1e9)));
}

}  // namespace
}  // namespace korvel::platform
