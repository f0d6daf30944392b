// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/tcp/PortScan.h"
#include "ProbeKit/tcp/TCPBanner.h"
#include "ProbeKit/tcp/TCPProbe.h"

#include "support/Await.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/LoopbackServices.h"
#include "support/fakes/SilentPort.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Connect probes and scans against services on loopback.

namespace korvel {
namespace {

// A name with a label longer than DNS allows (63 bytes): the resolver refuses it without
// sending a query, so the test needs no network and asks no outside server.
std::string unresolvableName() {
    return std::string(64, 'a') + ".invalid";
}

using Event = PortScan::Event;

using test::ClosedPort;
using test::LoopbackService;

TCPState connectNow(const std::string& host, std::uint16_t port, double timeout = 5) {
    auto& runtime = korvel::test::sharedRuntime();
    auto body = [](platform::Runtime* runtime, std::string host, std::uint16_t port,
                   double timeout) -> asio::awaitable<TCPState> {
        co_return co_await TCPProbe::connect(*runtime, host, port, timeout);
    };
    return test::runAwaitable(asio::co_spawn(
        asio::make_strand(runtime.io()), body(&runtime, host, port, timeout), asio::use_awaitable));
}

TEST(TCPProbe, MapsEveryConnectErrorToItsOutcome) {
    struct Case {
        int error;
        std::optional<TCPState> state;
    };
    for (auto [error, state] : std::vector<Case>{{ECONNREFUSED, TCPState::refused()},
                                                 {ETIMEDOUT, TCPState::timeout()},
                                                 {ENETDOWN, TCPState::unreachable()},
                                                 {ENETUNREACH, TCPState::unreachable()},
                                                 {EHOSTDOWN, TCPState::unreachable()},
                                                 {EHOSTUNREACH, TCPState::unreachable()},
                                                 {EACCES, TCPState::unreachable()},
                                                 {EINVAL, TCPState::unreachable()},
                                                 {EMFILE, std::nullopt},
                                                 {ENFILE, std::nullopt},
                                                 {EADDRNOTAVAIL, std::nullopt},
                                                 {ENOBUFS, std::nullopt}}) {
        EXPECT_EQ(TCPProbe::stateForError(error), state) << error;
    }
}

TEST(TCPProbe, FindsOpenAndRefusedPortsOnLoopback) {
    LoopbackService service("");
    ClosedPort closed;
    auto open = connectNow("127.0.0.1", service.port());
    EXPECT_TRUE(open.isOpen());
    EXPECT_GT(open.ms, 0);
    EXPECT_LT(open.ms, 5000);
    EXPECT_EQ(connectNow("127.0.0.1", closed.port()), TCPState::refused());
    EXPECT_EQ(connectNow("localhost", closed.port()), TCPState::refused());
    // A name that does not resolve: the deadline decides.
    EXPECT_EQ(connectNow(unresolvableName(), 80, 0.2), TCPState::timeout());
}

// The first address drops every packet (a dead route), the second one answers: the probe tries
// the second while the first is still pending and finds the port open long before its deadline.
TEST(TCPProbe, TriesEveryAddressInTurnWithinTheDeadline) {
    LoopbackService service("");
    test::SilentPort silent("127.0.0.2", service.port());
    auto& runtime = korvel::test::sharedRuntime();
    auto started = std::chrono::steady_clock::now();
    auto state = test::runAwaitable(
        TCPProbe::connectToAny(runtime, {"127.0.0.2", "127.0.0.1"}, service.port(), 5));
    EXPECT_TRUE(state.isOpen()) << rawValue(state.kind);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    // Only the silent address: the deadline decides.
    EXPECT_EQ(
        test::runAwaitable(TCPProbe::connectToAny(runtime, {"127.0.0.2"}, service.port(), 0.3)),
        TCPState::timeout());
}

// NaN passes a clamp unchanged; infinity and negative values are no time span either. Each is
// refused with a clear error before anything is sent.
TEST(TCPProbe, TimeOutsThatAreNoTimeSpanAreRefused) {
    auto& runtime = korvel::test::sharedRuntime();
    for (double timeout : {-1.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(connectNow("127.0.0.1", 9, timeout), std::invalid_argument) << timeout;
        EXPECT_THROW(test::runAwaitable(TCPBanner::grab("127.0.0.1", 9, false, timeout)),
                     std::invalid_argument)
            << timeout;
        EXPECT_THROW(PortScan::run(runtime, "127.0.0.1", {9}, timeout, 1, false),
                     std::invalid_argument)
            << timeout;
    }
}

struct Scan {
    std::vector<Event> events;
    std::map<std::uint16_t, PortResult> results;
    std::vector<std::uint16_t> order;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

asio::awaitable<Scan> collect(platform::EventStream<Event> stream, std::size_t limit) {
    Scan scan;
    while (scan.order.size() < limit) {
        auto event = co_await stream.next();
        if (!event) break;
        scan.events.push_back(*event);
        if (auto result = event->as<Event::Result>()) {
            scan.results[result->result.port] = result->result;
            scan.order.push_back(result->result.port);
        } else if (auto progress = event->as<Event::Progress>()) {
            scan.progress.emplace_back(progress->done, progress->total);
        }
    }
    stream.cancel();
    co_return scan;
}

Scan scan(const std::string& host, std::vector<std::uint16_t> ports, int concurrency,
          bool banners = true, std::size_t limit = SIZE_MAX) {
    return test::runAwaitable(collect(PortScan::run(korvel::test::sharedRuntime(), host,
                                                    std::move(ports), 2, concurrency, banners),
                                      limit));
}

TEST(PortScan, ReportsStatesAndBannersOfLoopbackServices) {
    LoopbackService greeter("SSH-2.0-Test_1.0\r\n");
    LoopbackService web("HTTP/1.1 200 OK\r\nServer: testd\r\n\r\n");
    LoopbackService silent("");
    ClosedPort closed;
    auto result =
        scan(" 127.0.0.1\n", {greeter.port(), web.port(), silent.port(), closed.port()}, 4);

    ASSERT_FALSE(result.events.empty());
    auto resolved = result.events.front().as<Event::Resolved>();
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->address.text, "127.0.0.1");
    EXPECT_EQ(result.results[greeter.port()].banner, "SSH-2.0-Test_1.0");
    EXPECT_EQ(result.results[web.port()].banner, "HTTP/1.1 200 OK \u00b7 testd");
    EXPECT_TRUE(result.results[silent.port()].isOpen());
    EXPECT_EQ(result.results[silent.port()].banner, std::nullopt);
    EXPECT_EQ(result.results[closed.port()].state, TCPState::refused());
    EXPECT_EQ(result.progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{4, 4}}));
    EXPECT_TRUE(result.events.back().as<Event::Progress>());

    // Without banners, one connection per port.
    int before = greeter.connections();
    auto plain = scan("127.0.0.1", {greeter.port()}, 1, false);
    EXPECT_TRUE(plain.results[greeter.port()].isOpen());
    EXPECT_EQ(plain.results[greeter.port()].banner, std::nullopt);
    // The service counts a connection when its thread accepts it, which may come after the
    // probe has its answer from the kernel.
    EXPECT_TRUE(test::waitUntil([&] { return greeter.connections() >= before + 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(greeter.connections(), before + 1);
}

TEST(PortScan, KeepsListOrderAtConcurrencyOneAndReportsProgressEvery16) {
    ClosedPort closed;
    std::vector<std::uint16_t> ports(40, closed.port());
    LoopbackService open("");
    ports[5] = open.port();
    auto result = scan("127.0.0.1", ports, 1, false);
    EXPECT_EQ(result.order, ports);
    EXPECT_EQ(result.progress,
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{16, 40}, {32, 40}, {40, 40}}));
}

TEST(PortScan, EdgeCasesEndTheStreamEarly) {
    ClosedPort closed;
    for (auto [ports, concurrency] :
         std::vector<std::pair<std::vector<std::uint16_t>, int>>{{{}, 4}, {{closed.port()}, 0}}) {
        auto result = scan("127.0.0.1", ports, concurrency);
        ASSERT_EQ(result.events.size(), 1u) << concurrency;
        EXPECT_TRUE(result.events.front().as<Event::Resolved>());
    }
    auto unresolved = scan(unresolvableName(), {22}, 4);
    ASSERT_EQ(unresolved.events.size(), 1u);
    auto failed = unresolved.events.front().as<Event::Failed>();
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->text.starts_with("Name konnte nicht aufgelöst werden (")) << failed->text;

    // Ending the stream stops the scan: of 2000 ports, only the few probed before the end (and
    // buffered unread) and those in flight connect, and then nothing more. The service counts
    // what it accepted, which may lag the connects, so the count is compared once it settled.
    LoopbackService counted("");
    std::vector<std::uint16_t> many(2000, counted.port());
    auto stopped = scan("127.0.0.1", many, 2, false, 3);
    EXPECT_EQ(stopped.order.size(), 3u);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto settled = counted.connections();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(counted.connections(), settled) << "the scan went on after the end";
    EXPECT_LT(counted.connections(), 200);
}

}  // namespace
}  // namespace korvel
