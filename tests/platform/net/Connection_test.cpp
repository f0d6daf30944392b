// SPDX-License-Identifier: Apache-2.0
#include "platform/net/Connection.h"
#include "platform/net/Listener.h"
#include "platform/net/StreamTransport.h"
#include "platform/net/TLSPSKContext.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>
#include <asio/ip/tcp.hpp>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace korvel::platform;
using korvel::test::ConnectionRecorder;
using korvel::test::Inbox;
using korvel::test::ListenerRecorder;
using korvel::test::randomKey;
using korvel::test::testTLSParameters;
using Kind = ConnectionState::Kind;

namespace {

// What one receive brought: whether bytes came, whether the peer finished, the error.
using ReceiveResult = std::tuple<std::optional<std::string>, bool, std::optional<NetworkError>>;

// Issues one receive from a task on `queue` and puts its result into `results`. The task holds
// the connection only by a plain pointer: the test keeps it alive, or drops it on purpose.
void receiveInto(Connection& connection, std::size_t minimum, std::size_t maximum,
                 const SerialQueue& queue, Inbox<ReceiveResult>* results) {
    Connection* raw = &connection;
    spawnTask(queue.executor(),
              [raw, minimum, maximum, results](TaskHandle) -> asio::awaitable<void> {
                  auto received = co_await raw->receive(minimum, maximum);
                  if (!results) co_return;
                  if (!received) {
                      results->push({std::nullopt, false, received.error()});
                  } else {
                      std::optional<std::string> bytes;
                      if (!received->bytes.empty()) {
                          bytes.emplace(received->bytes.begin(), received->bytes.end());
                      }
                      results->push({bytes, received->isComplete, std::nullopt});
                  }
              });
}

// A listener with the given parameters and one client connected to it, with both ends started;
// each end runs a receive loop unless the test wants to issue its own receives.
struct Loops {
    bool client = true;
    bool server = true;
};

struct LoopbackPair {
    ListenerRecorder listener;
    std::unique_ptr<ConnectionRecorder> client;
    std::unique_ptr<ConnectionRecorder> server;

    LoopbackPair(NetworkParameters serverParameters, NetworkParameters clientParameters,
                 Loops loops = {})
        : listener(std::move(serverParameters)) {
        auto port = listener.readyPort();
        EXPECT_NE(port, 0);
        client = std::make_unique<ConnectionRecorder>(
            Connection::create(NetworkEndpoint::hostPort("127.0.0.1", port),
                               std::move(clientParameters), korvel::test::sharedRuntime()),
            "Test.Client");
        client->start(loops.client);
        auto accepted = listener.nextConnection();
        EXPECT_TRUE(accepted);
        if (!accepted) return;
        server = std::make_unique<ConnectionRecorder>(accepted, "Test.Server");
        server->start(loops.server);
    }
};

TEST(ConnectionTLS, SameKeyCompletesTheHandshakeAndCarriesALineEachWay) {
    auto key = randomKey();
    LoopbackPair pair(testTLSParameters(key), testTLSParameters(key));
    ASSERT_TRUE(pair.server);
    ASSERT_TRUE(pair.client->waitForState(Kind::ready));
    ASSERT_TRUE(pair.server->waitForState(Kind::ready));

    pair.client->send("hello from the client\n");
    pair.server->send("hello from the server\n");
    EXPECT_TRUE(pair.server->waitForReceived("hello from the client\n"));
    EXPECT_TRUE(pair.client->waitForReceived("hello from the server\n"));

    // A TLS peer that cancels ends the other side's stream without an error.
    pair.client->connection().cancel();
    ASSERT_TRUE(pair.server->waitForReceiveEnd());
    EXPECT_TRUE(pair.server->peerFinished());
    EXPECT_FALSE(pair.server->receiveError());
    EXPECT_TRUE(pair.client->callbacksStayedOnQueue());
    EXPECT_TRUE(pair.server->callbacksStayedOnQueue());
}

TEST(ConnectionTLS, AClientThatSpeaksOnlyOnceTheServerWaitsCompletesTheHandshake) {
    auto key = randomKey();
    ListenerRecorder listener(testTLSParameters(key));
    auto port = listener.readyPort();
    ASSERT_NE(port, 0);
    asio::ip::tcp::socket socket(korvel::test::sharedRuntime().io());
    socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    auto accepted = listener.nextConnection();
    ASSERT_TRUE(accepted);
    ConnectionRecorder server(accepted, "Test.Server");
    server.start();
    ASSERT_TRUE(server.waitForState(Kind::preparing));
    // The step that reported preparing has ended: the server waits for the client's hello.
    server.queue().sync([] {});

    SerialQueue clientQueue("Test.Client", korvel::test::sharedRuntime());
    auto client = std::make_shared<StreamTransport>(
        std::move(socket), makeTLSPSKContext(*testTLSParameters(key).tls, TLSRole::client),
        clientQueue.executor());
    Inbox<std::error_code> handshakes;
    clientQueue.post([client, &handshakes] {
        client->handshake(false, [&handshakes](std::error_code error) { handshakes.push(error); });
    });
    auto handshake = handshakes.pop();
    ASSERT_TRUE(handshake);
    EXPECT_FALSE(*handshake) << handshake->message();
    EXPECT_TRUE(server.waitForState(Kind::ready));
    clientQueue.sync([client] { client->close(); });
}

TEST(ConnectionTLS, HandshakeFailsWithATLSErrorOnBothSides) {
    auto key = randomKey();
    struct Case {
        const char* name;
        NetworkParameters client;
    };
    const Case cases[] = {
        {"another key", testTLSParameters(randomKey())},
        {"another identity", testTLSParameters(key, "someone-else")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPair pair(testTLSParameters(key), c.client);
        ASSERT_TRUE(pair.server);
        auto clientFailure = pair.client->waitForState(Kind::failed);
        auto serverFailure = pair.server->waitForState(Kind::failed);
        ASSERT_TRUE(clientFailure);
        ASSERT_TRUE(serverFailure);
        EXPECT_EQ(clientFailure->error->kind, NetworkError::Kind::tls)
            << clientFailure->error->description;
        EXPECT_EQ(serverFailure->error->kind, NetworkError::Kind::tls)
            << serverFailure->error->description;
        EXPECT_FALSE(clientFailure->error->description.empty());
        EXPECT_FALSE(pair.client->waitForState(Kind::ready, std::chrono::milliseconds(0)));
        EXPECT_FALSE(pair.server->waitForState(Kind::ready, std::chrono::milliseconds(0)));
        // Receives issued before the failure complete with it, without data.
        ASSERT_TRUE(pair.client->waitForReceiveEnd());
        EXPECT_EQ(pair.client->receiveError(), clientFailure->error);
        EXPECT_EQ(pair.client->received(), "");
    }
}

TEST(ConnectionTLS, AnAcceptedConnectionWhosePeerNeverCompletesTheHandshakeTimesOut) {
    auto parameters = testTLSParameters(randomKey());
    parameters.tls->handshakeTimeout = std::chrono::milliseconds(200);
    ListenerRecorder listener(parameters);
    auto port = listener.readyPort();
    ASSERT_NE(port, 0);
    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    silent.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    auto accepted = listener.nextConnection();
    ASSERT_TRUE(accepted);
    ConnectionRecorder server(accepted, "Test.Server");
    server.start();
    auto failed = server.waitForState(Kind::failed);
    ASSERT_TRUE(failed);
    EXPECT_TRUE(failed->error->isPosix(ETIMEDOUT)) << failed->error->description;
    // The socket is closed: the silent peer reads the end of the stream.
    std::error_code error;
    char byte;
    silent.read_some(asio::buffer(&byte, 1), error);
    EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset)
        << error.message();
}

TEST(ConnectionTCP, ConnectFailuresAreReportedAsFailedWithTheirKind) {
    // A bound socket that does not listen refuses connections, and keeps its port from being
    // taken by anyone else meanwhile (no SO_REUSEADDR).
    asio::io_context io;
    asio::ip::tcp::socket closedPort(
        io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    auto refusedPort = closedPort.local_endpoint().port();

    struct Case {
        const char* name;
        NetworkEndpoint endpoint;
        NetworkError::Kind kind;
        int posixCode;  // checked for POSIX errors
    };
    const Case cases[] = {
        {"refused", NetworkEndpoint::hostPort("127.0.0.1", refusedPort), NetworkError::Kind::posix,
         ECONNREFUSED},
        // A label longer than 63 bytes: the resolver refuses it without asking a DNS server.
        {"name that does not resolve",
         NetworkEndpoint::hostPort(std::string(64, 'a') + ".invalid", 5033),
         NetworkError::Kind::dns, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRecorder client(Connection::create(c.endpoint, NetworkParameters::plainTCP(),
                                                     korvel::test::sharedRuntime()));
        client.start();
        auto failed = client.waitForState(Kind::failed);
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->error->kind, c.kind) << failed->error->description;
        if (c.kind == NetworkError::Kind::posix) {
            EXPECT_TRUE(failed->error->isPosix(c.posixCode)) << failed->error->description;
        }
        EXPECT_FALSE(failed->error->description.empty());
        ASSERT_TRUE(client.waitForReceiveEnd());
        EXPECT_EQ(client.receiveError(), failed->error);
        EXPECT_TRUE(client.callbacksStayedOnQueue());
    }
}

TEST(ConnectionTCP, ReceiveWaitsForItsMinimumAndNeverExceedsItsMaximum) {
    // A small maximum and one larger than a TLS record, which the transport reads differently.
    for (std::size_t maximum : {std::size_t{8}, std::size_t{65536}}) {
        SCOPED_TRACE(maximum);
        LoopbackPair pair(NetworkParameters::plainTCP(), NetworkParameters::plainTCP(),
                          {.server = false});
        ASSERT_TRUE(pair.server);
        Inbox<ReceiveResult> chunks;
        receiveInto(pair.server->connection(), 5, maximum, pair.server->queue(), &chunks);
        // Three bytes are too few: once they have left, nothing may complete until more arrive.
        ASSERT_TRUE(pair.client->sendAndFlush("abc"));
        pair.client->send("defghijkl");
        auto first = chunks.pop();
        ASSERT_TRUE(first);
        ASSERT_TRUE(std::get<0>(*first));
        auto bytes = *std::get<0>(*first);
        EXPECT_GE(bytes.size(), 5u);
        EXPECT_LE(bytes.size(), maximum);
        EXPECT_EQ(bytes, std::string("abcdefghijkl").substr(0, bytes.size()));
    }
}

TEST(ConnectionTCP, SendsLeaveInTheOrderTheyWereIssuedAndEachCompletesOnce) {
    LoopbackPair pair(NetworkParameters::plainTCP(), NetworkParameters::plainTCP());
    ASSERT_TRUE(pair.server);
    std::string expected;
    std::atomic<int> completions{0};
    std::atomic<int> failures{0};
    Connection* client = &pair.client->connection();
    // Issued before the connection is ready as well as after: all wait their turn. Together
    // they are more than the send queue holds, so later ones wait for room as well.
    for (int i = 0; i < 200; ++i) {
        auto line = std::make_shared<std::string>("line " + std::to_string(i) +
                                                  std::string(i * 37 % 5000, 'x') + "\n");
        expected += *line;
        spawnTask(pair.client->queue().executor(),
                  [client, line, &completions, &failures](TaskHandle) -> asio::awaitable<void> {
                      std::span<const std::uint8_t> bytes(
                          reinterpret_cast<const std::uint8_t*>(line->data()), line->size());
                      auto sent = co_await client->send(bytes);
                      if (!sent) ++failures;
                      ++completions;
                  });
    }
    ASSERT_TRUE(pair.server->waitForReceived("line 199"));
    ASSERT_TRUE(
        korvel::test::waitUntil([&] { return pair.server->received().size() >= expected.size(); }));
    EXPECT_TRUE(pair.server->received() == expected) << "bytes arrived out of order or changed";
    EXPECT_TRUE(korvel::test::waitUntil([&] { return completions.load() == 200; }));
    EXPECT_EQ(failures.load(), 0);
}

// A peer that does not read makes the sender wait once the queue is full, instead of letting
// the queue grow; the sender goes on when the peer reads again.
TEST(ConnectionTCP, ASendWaitsWhileThePeerDoesNotReadAndTheQueueIsFull) {
    auto parameters = NetworkParameters::plainTCP();
    parameters.sendQueueLimit = 64 * 1024;
    LoopbackPair pair(NetworkParameters::plainTCP(), parameters, {.server = false});
    ASSERT_TRUE(pair.server);
    ASSERT_TRUE(pair.client->waitForState(Kind::ready));
    std::atomic<std::size_t> queued{0};
    std::atomic<bool> stop{false};
    Connection* client = &pair.client->connection();
    auto chunk = std::make_shared<std::vector<std::uint8_t>>(16 * 1024, 'x');
    Inbox<bool> finished;
    spawnTask(pair.client->queue().executor(),
              [client, chunk, &queued, &stop, &finished](TaskHandle) -> asio::awaitable<void> {
                  // 64 MiB: far more than the kernel's buffers and the queue hold together.
                  while (!stop && queued < 64u * 1024 * 1024) {
                      std::span<const std::uint8_t> bytes(*chunk);
                      if (!co_await client->send(bytes)) break;
                      queued += chunk->size();
                  }
                  finished.push(true);
              });
    // The sender stops making progress: what it could queue is bounded by the socket buffers
    // and the queue limit.
    std::size_t before = 0;
    do {
        before = queued;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } while (queued != before);
    EXPECT_LT(before, 16u * 1024 * 1024) << "the sender never waited";
    EXPECT_FALSE(finished.pop(std::chrono::milliseconds(1)));
    // Reading makes room, and the sender goes on.
    stop = true;
    pair.server->start();
    EXPECT_TRUE(finished.pop());
    EXPECT_GT(queued.load(), before);
}

TEST(ConnectionTCP, CancelTwiceReportsCancelledOnceAndHandsOutNoDataAfterwards) {
    LoopbackPair pair(NetworkParameters::plainTCP(), NetworkParameters::plainTCP(),
                      {.client = false});
    ASSERT_TRUE(pair.server);
    auto& client = pair.client->connection();
    Inbox<ReceiveResult> results;
    const auto& queue = pair.client->queue();

    pair.server->send("first");
    receiveInto(client, 5, 5, queue, &results);
    auto first = results.pop();
    ASSERT_TRUE(first);
    EXPECT_TRUE(std::get<0>(*first));

    // The peer keeps sending while the client cancels with one receive waiting for more bytes
    // than will come and another issued after the cancel.
    pair.server->send("second");
    receiveInto(client, 1000, 1000, queue, &results);
    // The receive has reached the connection's queue once this marker has run there.
    queue.sync([] {});
    client.cancel();
    client.cancel();
    pair.server->send("third");
    receiveInto(client, 1, 100, queue, &results);

    for (int i = 0; i < 2; ++i) {
        auto result = results.pop();
        ASSERT_TRUE(result);
        EXPECT_FALSE(std::get<0>(*result)) << "a completion after cancel carried data";
        ASSERT_TRUE(std::get<2>(*result));
        EXPECT_TRUE(std::get<2>(*result)->isPosix(ECANCELED));
    }
    ASSERT_TRUE(pair.client->waitForState(Kind::cancelled));
    client.cancel();
    // Everything issued so far has run on the queue once this marker has.
    pair.client->queue().sync([] {});
    int cancelledStates = 0;
    for (const auto& s : pair.client->states()) cancelledStates += s.kind == Kind::cancelled;
    EXPECT_EQ(cancelledStates, 1);
    EXPECT_EQ(results.size(), 0u);
    EXPECT_TRUE(pair.server->waitForReceiveEnd()) << "the peer should see the socket close";
}

TEST(ConnectionTCP, DroppingAConnectionWithAReceivePendingClosesItsSocket) {
    LoopbackPair pair(NetworkParameters::plainTCP(), NetworkParameters::plainTCP());
    ASSERT_TRUE(pair.server);
    ASSERT_TRUE(pair.server->waitForState(Kind::ready));

    auto dropped =
        Connection::create(NetworkEndpoint::hostPort("127.0.0.1", pair.listener.readyPort()),
                           NetworkParameters::plainTCP(), korvel::test::sharedRuntime());
    SerialQueue queue("Test.Dropped", korvel::test::sharedRuntime());
    std::atomic<bool> ready{false};
    std::weak_ptr<Connection> weak = dropped;
    dropped->setStateHandler([&ready](const ConnectionState& s) { ready = s.kind == Kind::ready; });
    dropped->start(queue);
    receiveInto(*dropped, 1, 100, queue, nullptr);
    auto accepted = pair.listener.nextConnection();
    ASSERT_TRUE(accepted);
    ConnectionRecorder peer(accepted, "Test.Peer");
    peer.start();
    ASSERT_TRUE(korvel::test::waitUntil([&] { return ready.load(); }));

    dropped.reset();
    EXPECT_TRUE(korvel::test::waitUntil([&] { return weak.expired(); }));
    ASSERT_TRUE(peer.waitForReceiveEnd());
    EXPECT_TRUE(peer.peerFinished());
}

}  // namespace
