// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ping/PingRunner.h"

#include "support/Await.h"
#include "support/ProbeTesting.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// The runner against a scripted prober that answers after a fixed delay.

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

struct ScriptedTarget {
    std::chrono::milliseconds delay{0};
    std::atomic<int> probes{0};
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
};

asio::awaitable<ProbeOutcome> answerLater(ScriptedTarget* target, ProbeRequest request) {
    ++target->probes;
    int now = ++target->inFlight;
    for (int most = target->mostInFlight;
         now > most && !target->mostInFlight.compare_exchange_weak(most, now);) {
    }
    asio::steady_timer timer(co_await asio::this_coro::executor, target->delay);
    co_await timer.async_wait(asio::use_awaitable);
    --target->inFlight;
    co_return ProbeOutcome::EchoReply{request.target, 1, 64};
}

ProbeFunction through(ScriptedTarget& target) {
    return [&target](const ProbeRequest& request) { return answerLater(&target, request); };
}

struct Received {
    PingSample sample;
    Clock::duration at;
};

// Takes at most `limit` samples, then ends the stream.
asio::awaitable<std::vector<Received>> collect(platform::EventStream<PingSample> stream,
                                               std::size_t limit = SIZE_MAX) {
    auto start = Clock::now();
    std::vector<Received> received;
    while (received.size() < limit) {
        auto sample = co_await stream.next();
        if (!sample) break;
        received.push_back({*sample, Clock::now() - start});
    }
    stream.cancel();
    co_return received;
}

platform::EventStream<PingSample> ping(ScriptedTarget& target, std::optional<std::int64_t> count,
                                       double interval, int payloadSize = 56) {
    return PingRunner::run(korvel::test::sharedRuntime(), count, through(target),
                           probeAddress("127.0.0.1"), payloadSize, 1, interval);
}

TEST(PingRunner, SendsOneProbePerIntervalAndEndsAfterTheLastAnswer) {
    ScriptedTarget target;
    auto received = test::runAwaitable(collect(ping(target, 3, 0.4)));
    ASSERT_EQ(received.size(), 3u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].sample.sequence, static_cast<std::int64_t>(i + 1));
        EXPECT_TRUE(received[i].sample.outcome.isEchoReply());
    }
    // Probe n is sent one interval after probe n-1, and no answer comes before its probe; the gap
    // between two answers is no measure of that (a late first answer shortens it under load).
    using std::chrono::milliseconds;
    EXPECT_GE(received[1].at, milliseconds(400 - 10));
    EXPECT_GE(received[2].at, milliseconds(800 - 10));
    // No pause after the last send: the stream ends well before a third interval is over.
    EXPECT_LT(received[2].at, milliseconds(1100));
}

TEST(PingRunner, ProbesOverlapWhenAnswersTakeLongerThanTheInterval) {
    ScriptedTarget target;
    target.delay = std::chrono::milliseconds(300);
    auto start = Clock::now();
    auto received = test::runAwaitable(collect(ping(target, 4, 0.02)));
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(target.mostInFlight, 4);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(600));
}

TEST(PingRunner, EndingTheStreamStopsSendingAndNoCountEndsAtOnce) {
    ScriptedTarget target;
    auto received = test::runAwaitable(collect(ping(target, std::nullopt, 0.01), 5));
    EXPECT_EQ(received.size(), 5u);
    int sentAtEnd = target.probes;
    // A few intervals later nothing more has gone out (one may have been under way).
    auto later = Clock::now() + std::chrono::milliseconds(100);
    while (Clock::now() < later) std::this_thread::yield();
    EXPECT_LE(target.probes, sentAtEnd + 1);

    for (std::int64_t count : {0, -1}) {
        EXPECT_TRUE(test::runAwaitable(collect(ping(target, count, 1))).empty()) << count;
    }
}

TEST(PingRunner, RefusesIntervalsThatWouldFlood) {
    ScriptedTarget target;
    for (double interval : {0.0, 0.0019, -1.0, std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(ping(target, 1, interval), std::invalid_argument) << interval;
    }
    EXPECT_NO_THROW(ping(target, 1, PingRunner::minimumInterval));
}

TEST(PingRunner, RefusesTimeOutsThatAreNoTimeSpan) {
    ScriptedTarget target;
    for (double timeout : {-0.5, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(PingRunner::run(korvel::test::sharedRuntime(), 1, through(target),
                                     probeAddress("127.0.0.1"), 56, timeout, 1),
                     std::invalid_argument)
            << timeout;
    }
}

// A probe that breaks (a bug in it, not a lost answer) ends the stream with its exception: the
// consumer never waits for samples that cannot come.
TEST(PingRunner, AProbeThatThrowsEndsTheStreamWithItsException) {
    // Shared with the probes: one already started may run out after the test.
    auto calls = std::make_shared<std::atomic<int>>(0);
    ProbeFunction breaking = [calls](const ProbeRequest&) -> asio::awaitable<ProbeOutcome> {
        if (++*calls == 2) throw std::logic_error("probe broke");
        co_return ProbeOutcome::Timeout{};
    };
    testing::internal::CaptureStderr();
    auto stream = PingRunner::run(korvel::test::sharedRuntime(), 5, breaking,
                                  probeAddress("127.0.0.1"), 56, 1, 0.01);
    auto ended = test::runAwaitable(
        [](platform::EventStream<PingSample> stream) -> asio::awaitable<std::string> {
            try {
                while (co_await stream.next()) {
                }
            } catch (const std::logic_error& error) {
                co_return error.what();
            }
            co_return "ended without the exception";
        }(std::move(stream)));
    auto reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(ended, "probe broke");
    EXPECT_NE(reported.find("probe broke"), std::string::npos) << reported;
    // The sending stopped with the stream.
    auto sentAtEnd = calls->load();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls->load(), sentAtEnd);
    EXPECT_LT(sentAtEnd, 5);
}

}  // namespace
}  // namespace korvel
