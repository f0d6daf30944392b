// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/tcp/ConnectWindow.h"

#include "support/Await.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/LoopbackServices.h"
#include "support/fakes/SilentPort.h"

#include <gtest/gtest.h>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include <dirent.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <vector>

// Many connects at once through one window, against real listeners on loopback.

namespace korvel {
namespace {

using namespace std::chrono_literals;

struct Target {
    std::uint16_t port;
    TCPState::Kind expected;
};

// Starts every target in order, never more than `capacity` at once, and gathers the outcomes by
// tag; a tag reported twice fails the test.
asio::awaitable<std::map<std::uint64_t, TCPState>> connectAll(std::vector<Target> targets,
                                                              std::size_t capacity,
                                                              std::chrono::nanoseconds timeout) {
    auto executor = co_await asio::this_coro::executor;
    auto opened = ConnectWindow::open(executor, capacity, timeout);
    if (!opened) throw std::system_error(opened.error(), std::generic_category());
    auto& window = **opened;
    std::map<std::uint64_t, TCPState> outcomes;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    std::size_t next = 0;
    while (next < targets.size() || window.pending() > 0) {
        while (next < targets.size() && !window.full()) {
            endpoint.port(targets[next].port);
            window.start(next, endpoint);
            ++next;
        }
        co_await window.wait();
        for (const auto& outcome : window.ready()) {
            EXPECT_TRUE(outcomes.emplace(outcome.tag, outcome.state).second)
                << "tag " << outcome.tag << " twice";
        }
        window.ready().clear();
    }
    co_return outcomes;
}

// Open descriptors of this process. The shared runtime's own (the epoll set, timer and wake-up
// descriptors of its reactor, made with the first timer or socket) are made first, so that only
// what a window leaves open makes a difference.
int openDescriptors() {
    asio::steady_timer reactorInUse(test::sharedRuntime().io());
    int count = 0;
    if (DIR* directory = ::opendir("/proc/self/fd")) {
        while (::readdir(directory)) ++count;
        ::closedir(directory);
    }
    return count;
}

// The open descriptors once they are back at `expected`, or after 2 s. Descriptors are counted
// process-wide, and the runtime's threads may hold one for a moment while the count is taken
// (seen once in 30 runs under the sanitizers); a socket the window leaves open stays.
int descriptorsSettledAt(int expected) {
    int count = 0;
    test::waitUntil([&] { return (count = openDescriptors()) == expected; },
                    std::chrono::seconds(2));
    return count;
}

// More attempts than the window holds, so that slots and descriptor numbers are used again
// while events of their earlier sockets may still be read; silent ports among them hold their
// slots until the deadline.
TEST(ConnectWindow, GivesEveryAttemptItsOwnOutcomeOnce) {
    // Counted before the services start: they hold what they accepted until they stop.
    int descriptorsBefore = openDescriptors();
    {
        test::LoopbackService service("");
        test::ClosedPort closed;
        test::SilentPort silent;
        std::vector<Target> targets;
        for (int i = 0; i < 600; ++i) {
            if (i % 100 == 7) {
                targets.push_back({silent.port(), TCPState::Kind::timeout});
            } else if (i % 10 == 3) {
                targets.push_back({service.port(), TCPState::Kind::open});
            } else {
                targets.push_back({closed.port(), TCPState::Kind::refused});
            }
        }
        for (std::size_t capacity : {std::size_t{1}, std::size_t{64}}) {
            // One at a time, only a few silent ones: each waits its whole time-out.
            auto subset = capacity == 1
                              ? std::vector<Target>(targets.begin(), targets.begin() + 120)
                              : targets;
            auto started = std::chrono::steady_clock::now();
            auto outcomes = test::runAwaitable(connectAll(subset, capacity, 300ms));
            auto took = std::chrono::steady_clock::now() - started;
            ASSERT_EQ(outcomes.size(), subset.size()) << "capacity " << capacity;
            for (std::size_t tag = 0; tag < subset.size(); ++tag) {
                const auto& state = outcomes.at(tag);
                EXPECT_EQ(state.kind, subset[tag].expected)
                    << "tag " << tag << " capacity " << capacity << ": " << rawValue(state.kind);
                if (state.isOpen()) {
                    EXPECT_GT(state.ms, 0);
                    EXPECT_LT(state.ms, 300);
                }
            }
            // A silent port is given up at its deadline, not before.
            EXPECT_GE(took, 300ms);
        }
    }
    EXPECT_EQ(descriptorsSettledAt(descriptorsBefore), descriptorsBefore)
        << "a socket was left open";
}

// Ending the coroutine that waits ends the wait; destroying the window closes what it holds.
TEST(ConnectWindow, CancelledWaitEndsAndTheWindowClosesItsSockets) {
    test::SilentPort silent;
    int descriptorsBefore = openDescriptors();
    auto body = [](std::uint16_t port) -> asio::awaitable<void> {
        auto executor = co_await asio::this_coro::executor;
        auto opened = ConnectWindow::open(executor, 8, std::chrono::hours(1));
        EXPECT_TRUE(opened);
        auto& window = **opened;
        asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
        for (int i = 0; i < 8; ++i) window.start(static_cast<std::uint64_t>(i), endpoint);
        EXPECT_TRUE(window.full());
        EXPECT_THROW(window.start(8, endpoint), std::logic_error);
        // A wake ends the wait without an outcome.
        window.wake();
        co_await window.wait();
        EXPECT_TRUE(window.ready().empty());
        EXPECT_EQ(window.pending(), 8u);
    };
    test::runAwaitable(body(silent.port()));
    EXPECT_EQ(descriptorsSettledAt(descriptorsBefore), descriptorsBefore);

    auto& runtime = test::sharedRuntime();
    auto waited = std::make_shared<std::promise<bool>>();
    auto task = platform::spawnTask(
        runtime, [port = silent.port(), waited](platform::TaskHandle) -> asio::awaitable<void> {
            auto executor = co_await asio::this_coro::executor;
            auto opened = ConnectWindow::open(executor, 4, std::chrono::hours(1));
            auto window = std::move(*opened);
            asio::ip::tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
            window->start(0, endpoint);
            bool aborted = false;
            try {
                co_await window->wait();
            } catch (const std::system_error& error) {
                aborted = error.code() == asio::error::operation_aborted;
            }
            window.reset();
            waited->set_value(aborted);
        });
    std::this_thread::sleep_for(100ms);
    task.cancel();
    auto future = waited->get_future();
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(future.get()) << "the wait ended by itself, or not by cancellation";
    EXPECT_EQ(descriptorsSettledAt(descriptorsBefore), descriptorsBefore);
}

}  // namespace
}  // namespace korvel
