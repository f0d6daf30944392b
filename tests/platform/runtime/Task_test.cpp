// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime/Task.h"

#include "support/Wait.h"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <chrono>
#include <stdexcept>
#include <string>
#include <system_error>

using namespace korvel::platform;
using korvel::test::Inbox;

namespace {

// Runs three tasks on a runtime with a single I/O thread: one throws, one is cancelled in the
// middle of a wait, and one only reports that it ran. The inbox carries the results back to the
// test thread and puts the steps in order. Standard error is captured from before the first task
// until the last has run.
TEST(Task, AnUnexpectedExceptionIsReportedAndContainedWhileCancellationIsQuiet) {
    // One I/O thread: if the exception escaped io_context::run(), nothing would run after it.
    Runtime runtime(1, 1);
    testing::internal::CaptureStderr();
    Inbox<bool> ran;
    spawnTask(runtime, [](TaskHandle) -> asio::awaitable<void> {
        // The co_return below is never reached, but it makes the lambda a coroutine; without it
        // the throw would happen in the plain call.
        throw std::logic_error("broken invariant");
        co_return;
    });
    auto waiting = spawnTask(runtime, [&ran](TaskHandle) -> asio::awaitable<void> {
        // An hour is far longer than the test, so only the cancellation can end this wait.
        asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
        try {
            co_await forever.async_wait(asio::use_awaitable);
        } catch (const std::system_error&) {
            ran.push(false);
            throw;  // as any cancelled wait does
        }
    });
    waiting.cancel();
    EXPECT_EQ(ran.pop(), false);
    spawnTask(runtime, [&ran](TaskHandle) -> asio::awaitable<void> {
        ran.push(true);
        co_return;
    });
    EXPECT_EQ(ran.pop(), true);
    // Comparing the whole text also proves that the cancelled task printed nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "korvel: unexpected exception in a task: broken invariant\n");
}

}  // namespace
