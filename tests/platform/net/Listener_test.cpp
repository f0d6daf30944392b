// SPDX-License-Identifier: Apache-2.0
#include "platform/net/Listener.h"
#include "platform/net/Connection.h"
#include "support/SharedRuntime.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>
#include <asio/ip/tcp.hpp>

#include <cerrno>

using namespace korvel::platform;
using korvel::test::ConnectionRecorder;
using korvel::test::ListenerRecorder;

namespace {

bool hostHasIPv6Loopback() {
    asio::io_context io;
    std::error_code error;
    asio::ip::tcp::acceptor probe(io);
    probe.open(asio::ip::tcp::v6(), error);
    if (!error) probe.bind({asio::ip::make_address("::1"), 0}, error);
    return !error;
}

TEST(Listener, OnAnyPortBecomesReadyWithItsPortAndAcceptsIPv4AndIPv6) {
    ListenerRecorder listener(NetworkParameters::plainTCP());
    auto port = listener.readyPort();
    ASSERT_NE(port, 0);

    std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
    if (hostHasIPv6Loopback()) hosts.push_back("::1");
    for (const auto& host : hosts) {
        SCOPED_TRACE(host);
        ConnectionRecorder client(Connection::create(NetworkEndpoint::hostPort(host, port),
                                                     NetworkParameters::plainTCP(),
                                                     korvel::test::sharedRuntime()));
        client.start();
        ASSERT_TRUE(client.waitForState(ConnectionState::Kind::ready));
        auto accepted = listener.nextConnection();
        ASSERT_TRUE(accepted) << "no connection handed over";
        // Handed over not yet started: nothing flows until the new owner starts it.
        ConnectionRecorder server(accepted, "Test.Server");
        client.send("ping\n");
        server.start();
        ASSERT_TRUE(server.waitForReceived("ping\n"));
    }
}

TEST(Listener, PortInUseFailsWithEADDRINUSE) {
    asio::io_context io;
    asio::ip::tcp::acceptor holder(io,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto takenPort = holder.local_endpoint().port();

    ListenerRecorder listener(NetworkParameters::plainTCP(), takenPort);
    auto failed = listener.waitForState(ListenerState::Kind::failed);
    ASSERT_TRUE(failed);
    ASSERT_TRUE(failed->error);
    EXPECT_TRUE(failed->error->isPosix(EADDRINUSE)) << failed->error->description;
    EXPECT_FALSE(listener.listener().port());
}

TEST(Listener, CancelTwiceReportsCancelledOnceAndStopsAccepting) {
    ListenerRecorder listener(NetworkParameters::plainTCP());
    auto port = listener.readyPort();
    ASSERT_NE(port, 0);
    listener.listener().cancel();
    listener.listener().cancel();
    ASSERT_TRUE(listener.waitForState(ListenerState::Kind::cancelled));
    listener.queue().sync([] {});
    int cancelled = 0;
    for (const auto& s : listener.states()) cancelled += s.kind == ListenerState::Kind::cancelled;
    EXPECT_EQ(cancelled, 1);

    ConnectionRecorder client(Connection::create(NetworkEndpoint::hostPort("127.0.0.1", port),
                                                 NetworkParameters::plainTCP(),
                                                 korvel::test::sharedRuntime()));
    client.start();
    auto failed = client.waitForState(ConnectionState::Kind::failed);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->error->isPosix(ECONNREFUSED)) << failed->error->description;
}

TEST(Listener, CreationFailsAtOnceForTLSOptionsTheLibraryRefuses) {
    TLSPSKOptions tls{"identity", std::vector<std::uint8_t>(32, 1), "NO-SUCH-CIPHER",
                      TLSVersion::tls1_2};
    try {
        Listener::create(NetworkParameters::tlsPSK(tls), Listener::anyPort,
                         korvel::test::sharedRuntime());
        FAIL() << "created a listener with an unknown cipher list";
    } catch (const NetworkException& e) {
        EXPECT_EQ(e.error().kind, NetworkError::Kind::tls);
    }
}

}  // namespace
