// SPDX-License-Identifier: Apache-2.0
#include "platform/system/SingleInstance.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <asio/local/stream_protocol.hpp>

#include <unistd.h>
#include <atomic>

using namespace korvel::platform;

namespace {

// Checks how SingleInstance objects with the same application name settle which is primary, how a
// later start reaches the first one, and what happens when the holder of the name is gone or
// silent. All instances live in this one process and use a SerialQueue on the shared runtime. The
// pid in the name keeps parallel test runs apart, and suffixes separate the tests within a run.
std::string uniqueApplication() {
    return "korvel-test-" + std::to_string(::getpid());
}

TEST(SingleInstance, SecondStartAsksTheFirstToShowAndLearnsItIsSecondary) {
    SerialQueue queue("test.SingleInstance", korvel::test::sharedRuntime());
    std::atomic<int> shows{0};
    SingleInstance first(uniqueApplication(), queue, [&] { ++shows; });
    ASSERT_EQ(first.role(), SingleInstance::Role::primary);

    for (int start = 1; start <= 2; ++start) {
        SingleInstance second(uniqueApplication(), queue,
                              [] { FAIL() << "secondary must not be asked"; });
        EXPECT_EQ(second.role(), SingleInstance::Role::secondary);
        EXPECT_TRUE(second.acknowledged());
        // The count is right as soon as the second constructor returns, so the acknowledgement
        // must not come before the first instance's callback has run.
        EXPECT_EQ(shows.load(), start);
    }
}

TEST(SingleInstance, NameIsFreeAgainOnceTheFirstInstanceIsGone) {
    SerialQueue queue("test.SingleInstance", korvel::test::sharedRuntime());
    {
        SingleInstance first(uniqueApplication() + "-gone", queue, [] {});
    }
    SingleInstance again(uniqueApplication() + "-gone", queue, [] {});
    EXPECT_EQ(again.role(), SingleInstance::Role::primary);
}

TEST(SingleInstance, UnansweredRequestTimesOutQuickly) {
    // A process that holds the name but never answers (a hung instance).
    SerialQueue queue("test.SingleInstance", korvel::test::sharedRuntime());
    asio::local::stream_protocol::acceptor squatter(queue.executor());
    squatter.open(asio::local::stream_protocol());
    auto name = SingleInstance::socketName(uniqueApplication() + "-hung", ::getuid());
    // The leading zero byte puts the name into Linux's abstract socket namespace: no file is
    // created, and the name goes away with the socket.
    squatter.bind(asio::local::stream_protocol::endpoint(std::string(1, '\0') + name));
    // Connections succeed through the backlog even though nobody accepts them, so the second
    // instance waits for an answer until its 200 ms are over.
    squatter.listen();
    SingleInstance second(
        uniqueApplication() + "-hung", queue, [] {}, std::chrono::milliseconds(200));
    EXPECT_EQ(second.role(), SingleInstance::Role::secondary);
    EXPECT_FALSE(second.acknowledged());
}

}  // namespace
