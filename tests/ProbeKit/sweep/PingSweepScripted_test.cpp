// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/sweep/PingSweep.h"

#include "support/Await.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

// Sweeps through a scripted probe function, where a probe can do what no real prober does.

namespace korvel {
namespace {

using Event = PingSweep::Event;

// A probe that throws is a fault, not an outcome: the stream ends with its error instead of
// waiting for a worker that never finishes, and no further probe starts.
TEST(PingSweepScripted, AProbeThatThrowsEndsTheStreamWithItsError) {
    for (int concurrency : {1, 4, 300}) {
        SCOPED_TRACE(concurrency);
        auto started = std::make_shared<std::atomic<int>>(0);
        ProbeFunction probe =
            [started](const ProbeRequest& request) -> asio::awaitable<ProbeOutcome> {
            ++*started;
            if (request.target.text == "198.18.7.5") throw std::runtime_error("broken probe");
            co_return ProbeOutcome::EchoReply{request.target, 1.0, 64};
        };
        auto stream = PingSweep::sweep(korvel::test::sharedRuntime(),
                                       *IPv4Network::parse("198.18.7.0/24"), probe, concurrency, 1);
        // How the stream ended: "error <what>" or "end".
        auto consume = [](platform::EventStream<Event> events) -> asio::awaitable<std::string> {
            try {
                while (co_await events.next()) {
                }
            } catch (const std::exception& error) {
                co_return std::string("error ") + error.what();
            }
            co_return "end";
        };
        auto ending = std::async(std::launch::async,
                                 [&] { return test::runAwaitable(consume(std::move(stream))); });
        ASSERT_EQ(ending.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the stream never ended";
        EXPECT_EQ(ending.get(), "error broken probe");
        // The other workers finish the probe they are in and stop.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_LE(*started, std::min(254, 5 + concurrency - 1)) << "probes started after the error";
    }
}

}  // namespace
}  // namespace korvel
