// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Task.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace korvel::platform;
using korvel::test::Inbox;
using korvel::test::waitUntil;

namespace {

// Consumes a stream in a task and collects what it sees; `delay` slows the consumer down.
template <class T>
struct Collector {
    // Filled on the runtime's thread and emptied by the test, in the order in which the stream
    // handed the values out.
    Inbox<T> values;
    std::atomic<bool> ended{false};
    // Not atomic: a test may read it only after it has seen `ended` as true.
    std::string error;

    // Starts the loop that empties the stream and returns at once with the task's handle. The task
    // keeps a plain pointer to this collector, so the collector has to stay alive while the task
    // runs.
    TaskHandle consume(EventStream<T> stream, std::chrono::milliseconds delay = {}) {
        // The shared pointer lets the task own the stream beyond this call, and copies of the
        // lambda all refer to the same one.
        auto holder = std::make_shared<EventStream<T>>(std::move(stream));
        return spawnTask(korvel::test::sharedRuntime(),
                         [this, holder, delay](TaskHandle) -> asio::awaitable<void> {
                             try {
                                 // An empty optional is the normal end of the stream; an end with
                                 // an error leaves the loop as an exception.
                                 while (auto value = co_await holder->next()) {
                                     values.push(std::move(*value));
                                     // With a delay of zero no timer is made and the loop goes
                                     // straight back to next().
                                     if (delay.count()) {
                                         asio::steady_timer timer(
                                             co_await asio::this_coro::executor, delay);
                                         co_await timer.async_wait(asio::use_awaitable);
                                     }
                                 }
                             } catch (const std::runtime_error& e) {
                                 // std::system_error derives from std::runtime_error, so a timer
                                 // wait that is cancelled ends up here too and its text is kept as
                                 // the error.
                                 error = e.what();
                             }
                             // Set last, after the final push and after `error`, so that a test
                             // which sees true can read both without a further lock.
                             ended = true;
                         });
    }
};

TEST(EventStream, KeepsEachProducerThreadsOrderAndLosesNothingWithASlowConsumer) {
    auto [stream, continuation] = EventStream<std::pair<int, int>>::create();
    Collector<std::pair<int, int>> collector;
    collector.consume(std::move(stream), std::chrono::milliseconds(0));

    constexpr int kThreads = 4, kPerThread = 2000;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop variable changes while the threads start; the
        // continuation is shared by reference and used by all four at once.
        producers.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) EXPECT_TRUE(continuation.yield({t, i}));
        });
    }
    // All producers must be done before finish(), since a yield after the end is dropped and
    // returns false.
    for (auto& p : producers) p.join();
    continuation.finish();

    ASSERT_TRUE(waitUntil([&] { return collector.ended.load(); }));
    // Holds for each thread the number expected next. After 0 and 1 from thread 2, next[2] is 2;
    // if 3 came then, a lost or overtaken value would show as 3 against 2. Values of different
    // threads may mix freely.
    std::vector<int> next(kThreads, 0);
    int total = 0;
    // Nothing is pushed any more once `ended` is true, so a pop without waiting is enough and the
    // first empty one means that all values were seen.
    while (auto v = collector.values.pop(std::chrono::milliseconds(0))) {
        EXPECT_EQ(v->second, next[v->first]++) << "thread " << v->first;
        ++total;
    }
    // 4 * 2000 = 8000. The order check alone would not notice values missing at a thread's end.
    EXPECT_EQ(total, kThreads * kPerThread);
}

TEST(EventStream, BuffersEverythingForAConsumerThatIsSlowerThanTheProducer) {
    auto [stream, continuation] = EventStream<int>::create();
    // All 50 values and the end are in the stream before anything consumes it, so they can only
    // come from its buffer.
    for (int i = 0; i < 50; ++i) continuation.yield(i);
    continuation.finish();
    Collector<int> collector;
    collector.consume(std::move(stream), std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return collector.ended.load(); }));
    // A missing value gives an empty optional, which is unequal to every i, so loss and wrong
    // order both fail here.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(collector.values.pop(std::chrono::milliseconds(0)), i);
}

TEST(EventStream, FinishWithErrorIsThrownAfterTheBufferedValues) {
    auto [stream, continuation] = EventStream<int>::create();
    Collector<int> collector;
    collector.consume(std::move(stream));
    continuation.yield(7);
    continuation.finish(std::make_exception_ptr(std::runtime_error("kaputt")));
    continuation.finish();  // harmless
    ASSERT_TRUE(waitUntil([&] { return collector.ended.load(); }));
    EXPECT_EQ(collector.values.pop(std::chrono::milliseconds(0)), 7);
    // The plain finish() that came second must not have replaced the error of the first.
    EXPECT_EQ(collector.error, "kaputt");
}

TEST(EventStream, TerminationHandlerRunsOnceForEachWayOfEnding) {
    struct Case {
        const char* name;
        // Gets both ends of a fresh stream, so that a case can end it from the consumer's side,
        // the producer's side or both in turn.
        std::function<void(EventStream<int>&, EventStream<int>::Continuation&)> end;
        Termination expected;
    };
    // Where two endings follow each other, the first decides the reason. In the drop case the
    // stream is moved into a local that dies with the lambda, which has to count as a
    // cancellation.
    std::vector<Case> cases = {
        {"finish twice",
         [](auto&, auto& c) {
             c.finish();
             c.finish();
         },
         Termination::finished},
        {"cancel twice",
         [](auto& s, auto&) {
             s.cancel();
             s.cancel();
         },
         Termination::cancelled},
        {"drop", [](auto& s, auto&) { auto dropped = std::move(s); }, Termination::cancelled},
        {"finish then cancel",
         [](auto& s, auto& c) {
             c.finish();
             s.cancel();
         },
         Termination::finished},
        {"cancel then finish",
         [](auto& s, auto& c) {
             s.cancel();
             c.finish();
         },
         Termination::cancelled},
    };
    for (auto& c : cases) {
        auto [stream, continuation] = EventStream<int>::create();
        std::vector<Termination> calls;
        // The handler writes to a plain vector without a lock, which works because the endings
        // below happen on this thread.
        continuation.onTermination([&](Termination t) { calls.push_back(t); });
        c.end(stream, continuation);
        // Checked right after the ending without waiting: the handler must have run before
        // finish(), cancel() or the destructor returned.
        ASSERT_EQ(calls.size(), 1u) << c.name;
        EXPECT_EQ(calls[0], c.expected) << c.name;
        EXPECT_TRUE(continuation.isTerminated()) << c.name;
        EXPECT_FALSE(continuation.yield(1)) << c.name << ": yield after termination is dropped";
    }
}

TEST(EventStream, CancellingTheConsumingTaskTerminatesTheStreamForTheProducer) {
    auto [stream, continuation] = EventStream<int>::create();
    std::atomic<int> terminations{0};
    std::atomic<bool> cancelledReason{false};
    continuation.onTermination([&](Termination t) {
        ++terminations;
        cancelledReason = t == Termination::cancelled;
    });
    Collector<int> collector;
    auto task = collector.consume(std::move(stream));
    continuation.yield(1);
    // Waiting for the first value makes sure that the task is consuming before it is cancelled.
    ASSERT_TRUE(collector.values.pop().has_value());
    task.cancel();
    // A repeated cancel must not run the termination handler again.
    task.cancel();
    // Awaited, not expected at once, as the consuming task runs on the runtime's thread and not on
    // this one.
    ASSERT_TRUE(waitUntil([&] { return terminations.load() == 1; }));
    EXPECT_TRUE(cancelledReason.load());
    EXPECT_FALSE(continuation.yield(2));
}

TEST(EventStream, HandlerInstalledAfterTerminationRunsAtOnce) {
    auto [stream, continuation] = EventStream<int>::create();
    stream.cancel();
    int calls = 0;
    // The stream has already ended, so the handler must be called inside onTermination() itself:
    // `calls` is a plain int and is checked directly afterwards.
    continuation.onTermination([&](Termination t) {
        ++calls;
        EXPECT_EQ(t, Termination::cancelled);
    });
    EXPECT_EQ(calls, 1);
}

}  // namespace
