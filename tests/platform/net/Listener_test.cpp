// SPDX-License-Identifier: Apache-2.0
#include "platform/net/Listener.h"
#include "platform/net/Connection.h"
#include "support/SharedRuntime.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>
#include <asio/ip/tcp.hpp>

#include <cerrno>
#include <filesystem>
#include <optional>

#include <netinet/in.h>
#include <sys/socket.h>

using namespace korvel::platform;
using korvel::test::ConnectionRecorder;
using korvel::test::ListenerRecorder;

namespace {

// Runs TCP listeners inside the test process and checks the port they report, the connections they
// hand over, keep-alive on accepted sockets, and the states that a failure or a cancel leads to.
// Tests that need an accepted connection wait for the listener's port, connect a client, take the
// connection from the listener and only then start it. The IPv6 probe binds ::1 on a port the
// kernel picks, so a host without that address skips it instead of failing.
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

    // One listener serves these in turn. "localhost" also goes through name resolution, which may
    // yield either address family.
    std::vector<std::string> hosts = {"127.0.0.1", "localhost"};
    if (hostHasIPv6Loopback()) hosts.push_back("::1");
    for (const auto& host : hosts) {
        SCOPED_TRACE(host);
        ConnectionRecorder client(Connection::create(NetworkEndpoint::hostPort(host, port),
                                                     NetworkParameters::plainTCP(),
                                                     korvel::test::sharedRuntime()));
        client.start();
        ASSERT_TRUE(client.waitForState(ConnectionState::Kind::ready));
        // Taking one connection per round keeps the next host from being paired with this client's
        // connection.
        auto accepted = listener.nextConnection();
        ASSERT_TRUE(accepted) << "no connection handed over";
        // Handed over not yet started: nothing flows until the new owner starts it.
        ConnectionRecorder server(accepted, "Test.Server");
        // Sent before the server end starts, so its arrival shows that early bytes are kept for
        // the new owner.
        client.send("ping\n");
        server.start();
        ASSERT_TRUE(server.waitForReceived("ping\n"));
    }
}

// The port of a socket address, or nothing for another kind of socket.
std::optional<std::uint16_t> portOf(const sockaddr_storage& address) {
    // Ports are stored in network byte order: 5033 is the bytes 13 A9, which a little-endian host
    // would read as 43283 without ntohs.
    if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
    }
    // An IPv4 client accepted on a dual-stack socket also has this family, with a mapped address.
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
    }
    return std::nullopt;
}

// SO_KEEPALIVE of this process's socket bound to `localPort` and connected to `peerPort`.
std::optional<bool> keepAliveOfSocket(std::uint16_t localPort, std::uint16_t peerPort) {
    // Linux lists the process's open descriptors here by number, which reaches the accepted socket
    // without asking the connection for it.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        int fd = std::stoi(entry.path().filename().string());
        sockaddr_storage local{}, peer{};
        // The lengths are read and overwritten by the calls below, so they are set anew for each
        // descriptor.
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        // Fails for files and pipes, which are skipped.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        // Fails for a listening socket, which shares the local port but has no peer.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0) continue;
        // The client's socket is in this process too, with the ports swapped. For listener port
        // 40000 and client port 50000, only the accepted end has local 40000 and peer 50000.
        if (portOf(local) != localPort || portOf(peer) != peerPort) continue;
        int value = 0;
        socklen_t length = sizeof value;
        if (::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &value, &length) != 0) return std::nullopt;
        return value != 0;
    }
    return std::nullopt;
}

TEST(Listener, AcceptedSocketsKeepAliveExactlyWhenTheParametersAskForIt) {
    // The false round catches a listener that turns keep-alive on regardless of its parameters.
    for (bool keepAlive : {true, false}) {
        SCOPED_TRACE(keepAlive ? "keep-alive asked for" : "keep-alive not asked for");
        ListenerRecorder listener(NetworkParameters::plainTCP({.keepAlive = keepAlive}));
        auto port = listener.readyPort();
        ASSERT_NE(port, 0);
        asio::io_context io;
        // A plain socket with a blocking connect needs no running io_context, and its local port
        // identifies the accepted end.
        asio::ip::tcp::socket client(io);
        client.connect({asio::ip::make_address("127.0.0.1"), port});
        auto accepted = listener.nextConnection();
        ASSERT_TRUE(accepted) << "no connection handed over";
        ConnectionRecorder server(accepted, "Test.Server");
        server.start();
        ASSERT_TRUE(server.waitForState(ConnectionState::Kind::ready));
        // If no socket matches, the result is empty and equals neither true nor false, so the
        // check fails in both rounds.
        EXPECT_EQ(keepAliveOfSocket(port, client.local_endpoint().port()), keepAlive);
    }
}

TEST(Listener, PortInUseFailsWithEADDRINUSE) {
    asio::io_context io;
    // This constructor binds and listens. It must outlive the listener's attempt, since the port
    // is taken only while it is open.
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
    // Lets work already queued finish, so a second cancelled report would be recorded before the
    // count.
    listener.queue().sync([] {});
    int cancelled = 0;
    for (const auto& s : listener.states()) cancelled += s.kind == ListenerState::Kind::cancelled;
    EXPECT_EQ(cancelled, 1);

    // The port was accepting a moment ago, so a refusal here shows that cancel closed the
    // listening socket.
    ConnectionRecorder client(Connection::create(NetworkEndpoint::hostPort("127.0.0.1", port),
                                                 NetworkParameters::plainTCP(),
                                                 korvel::test::sharedRuntime()));
    client.start();
    auto failed = client.waitForState(ConnectionState::Kind::failed);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->error->isPosix(ECONNREFUSED)) << failed->error->description;
}

TEST(Listener, CreationFailsAtOnceForTLSOptionsTheLibraryRefuses) {
    // OpenSSL refuses a cipher list that selects no cipher; the key and identity are only filler.
    TLSPSKOptions tls{"identity", std::vector<std::uint8_t>(32, 1), "NO-SUCH-CIPHER",
                      TLSVersion::tls1_2};
    try {
        // The error has to come out of create itself as an exception, before there is a listener
        // that could report a failed state.
        Listener::create(NetworkParameters::tlsPSK(tls), Listener::anyPort,
                         korvel::test::sharedRuntime());
        FAIL() << "created a listener with an unknown cipher list";
    } catch (const NetworkException& e) {
        EXPECT_EQ(e.error().kind, NetworkError::Kind::tls);
    }
}

}  // namespace
