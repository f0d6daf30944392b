// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Blocking.h"
#include "platform/runtime/Task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <thread>

namespace {

using korvel::platform::Runtime;

// The threads of this process (each test runs in a process of its own).
long threadCount() {
    long count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++count;
    }
    return count;
}

// A joined thread may stay listed for a moment after the join returns.
long threadCountOnceItIs(long expected) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    long count = threadCount();
    while (count != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = threadCount();
    }
    return count;
}

// What a blocking call on `pool` returns, run from a task on the runtime.
template <class F>
auto runOn(Runtime& runtime, asio::thread_pool& pool, F function) {
    std::promise<std::invoke_result_t<F>> result;
    korvel::platform::spawnTask(
        runtime, [&](korvel::platform::TaskHandle) -> asio::awaitable<void> {
            result.set_value(co_await korvel::platform::runBlocking(pool, function));
        });
    return result.get_future().get();
}

// A command's runtime and the agent's each start one I/O thread; each pool starts its threads
// with the first call handed to it, and calls then run on threads other than the caller's.
TEST(Runtime, SizedRuntimesStartOneIOThreadAndTheirPoolsOnlyWhenUsed) {
    struct Sizing {
        const char* name;
        std::unique_ptr<Runtime> (*make)();
        long workers;
    };
    long cores = std::thread::hardware_concurrency();
    for (const auto& sizing : {Sizing{"command", &Runtime::sizedForCommand, 2},
                               Sizing{"agent", &Runtime::sizedForAgent, std::max(4L, 2 * cores)}}) {
        SCOPED_TRACE(sizing.name);
        long before = threadCount();
        {
            auto runtime = sizing.make();
            EXPECT_EQ(threadCount(), before + 1);

            auto caller = std::this_thread::get_id();
            auto worker =
                runOn(*runtime, runtime->workers(), [] { return std::this_thread::get_id(); });
            EXPECT_NE(worker, caller);
            EXPECT_EQ(threadCount(), before + 1 + sizing.workers);

            auto lookup =
                runOn(*runtime, runtime->lookups(), [] { return std::this_thread::get_id(); });
            EXPECT_NE(lookup, caller);
            EXPECT_NE(lookup, worker);
            EXPECT_EQ(threadCount(), before + 1 + sizing.workers + 16);
        }
        EXPECT_EQ(threadCountOnceItIs(before), before);  // every thread joined

        // A runtime whose pools were never used stops just as cleanly.
        { auto unused = sizing.make(); }
        EXPECT_EQ(threadCountOnceItIs(before), before);
    }
}

}  // namespace
