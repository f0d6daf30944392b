// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/server/AgentServer.h"

#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentErrorException.h"
#include "AgentKit/server/AgentTLS.h"
#include "platform/net/Connection.h"
#include "platform/net/Listener.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/NetworkRecorders.h"
#include "support/fakes/PSKTestClient.h"
#include "support/fakes/TestRequests.h"
#include "support/services/AvahiDaemon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>

using namespace korvel;
using korvel::test::ConnectionRecorder;
using korvel::test::waitUntil;
using platform::ConnectionState;

namespace {

// Server and paired clients derive their key from this same code; a client with another code fails
// in the handshake.
constexpr const char* kCode = "5A4S-0B1C-C9VF";

// A trace runner that never ends on its own, so a measurement stays in progress.
struct HangingRunner {
    // One continuation per opened run. They are kept and not finished, so no stream ends while the
    // runner lives.
    std::vector<platform::EventStream<AgentEvent>::Continuation> runs;
    std::mutex mutex;
    platform::EventStream<AgentEvent> open() {
        auto [stream, continuation] = platform::EventStream<AgentEvent>::create();
        // Taken only for the list; the stream is created before it and belongs to this call alone.
        std::lock_guard lock(mutex);
        runs.push_back(continuation);
        // The move has to be written out: a structured binding is not moved implicitly on return.
        return std::move(stream);
    }
};

// trace and arp both hang on `runner`.
RequestRegistry hangingRequests(const std::shared_ptr<HangingRunner>& runner) {
    // The lambda holds its own reference to the runner, so the registry may outlive the test's
    // pointer.
    return korvel::test::requestsOpening([runner](const AgentRequest&) { return runner->open(); });
}

// Records every status the server reports. The records outlive the log: stop() finishes on
// the server's queue, and the cancelled listener still reports after that.
struct StatusLog {
    struct Records {
        std::mutex mutex;
        std::vector<AgentServer::Status> reports;
    };
    std::shared_ptr<Records> records = std::make_shared<Records>();

    // Captures the shared records and not the log itself, so a report that arrives after the log
    // is gone still has a valid place to go.
    std::function<void(const AgentServer::Status&)> callback() {
        return [records = records](const AgentServer::Status& status) {
            std::lock_guard lock(records->mutex);
            records->reports.push_back(status);
        };
    }
    std::vector<AgentServer::Status> reports() const {
        std::lock_guard lock(records->mutex);
        return records->reports;
    }
    // Gives a default Status while nothing has been reported, so a predicate can be asked from the
    // start.
    AgentServer::Status last() const {
        auto all = reports();
        return all.empty() ? AgentServer::Status{} : all.back();
    }
    // Leaves out repeats of the count just before, as a report may be about something else such as
    // a new target. Counts of 0, 0, 1, 1, 2, 1 become 0, 1, 2, 1: a return to an earlier value
    // stays visible.
    std::vector<int> clientCounts() const {
        std::vector<int> counts;
        for (const auto& r : reports()) {
            if (counts.empty() || counts.back() != r.clientCount) counts.push_back(r.clientCount);
        }
        return counts;
    }
    // Polls the latest report only, so a state that is replaced quickly can be missed. Use
    // clientCounts or reports when the history matters.
    bool waitFor(const std::function<bool(const AgentServer::Status&)>& predicate) const {
        return waitUntil([&] { return predicate(last()); }, std::chrono::seconds(20));
    }
};

// A port that is free right now (bound and released by the system).
std::uint16_t freePort() {
    asio::io_context io;
    // Port 0 lets the system choose. The acceptor closes on return, so nothing holds the port when
    // the server under test asks for it.
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::tcp::v6(), 0));
    return acceptor.local_endpoint().port();
}

// Starts a server and waits until it reports that it runs, so a test can read the bound port from
// the log straight away. The log and the runner are declared before the server and so are
// destroyed after it.
struct ServerFixture {
    std::shared_ptr<HangingRunner> runner = std::make_shared<HangingRunner>();
    StatusLog log;
    // Shared with the callback, which may still count a failure when the fixture has gone. Atomic,
    // since the test reads it while the server runs.
    std::shared_ptr<std::atomic<int>> handshakeFailures = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<AgentServer> server;

    // Tests that do not care about the port pass 0 and take the real one from the status.
    // Advertising is off by default, so only the DNS-SD tests need a daemon.
    explicit ServerFixture(
        std::uint16_t preferredPort, std::string name = "Werkstatt", bool advertise = false,
        std::function<void(const AgentServer::Advertisement&)> onAdvertisement = {},
        std::chrono::milliseconds handshakeTimeout = AgentTLS::handshakeTimeout) {
        AgentServer::Options options;
        options.requests = hangingRequests(runner);
        options.preferredPort = preferredPort;
        options.advertise = advertise;
        options.onAdvertisement = std::move(onAdvertisement);
        options.handshakeTimeout = handshakeTimeout;
        options.onHandshakeFailed = [failures = handshakeFailures] { ++*failures; };
        server = AgentServer::create(korvel::test::sharedRuntime(), std::move(name), kCode,
                                     std::move(options), log.callback());
        server->start();
        // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
        // constructor.
        EXPECT_TRUE(log.waitFor([](const auto& s) { return s.isRunning; }));
    }
    // stop() only starts the shutdown. The wait for the queue matters because an advertisement
    // callback may point into an object of the test, which is destroyed soon after the fixture.
    ~ServerFixture() {
        server->stop();
        server->port();  // runs after the stop on the server's queue: no advertisement comes later
    }

    // Returns as soon as the connection is started. The handshake is still under way, so a test
    // waits for a state or a client count before it relies on the outcome. The code must be well
    // formed, because the key is taken without a check.
    std::unique_ptr<ConnectionRecorder> connect(const std::string& code = kCode) {
        auto key = *AgentPairing::key(code);
        auto connection = platform::Connection::create(
            platform::NetworkEndpoint::hostPort("127.0.0.1", *log.last().port),
            AgentTLS::parameters(key), korvel::test::sharedRuntime());
        auto recorder = std::make_unique<ConnectionRecorder>(connection);
        recorder->start();
        return recorder;
    }
};

// A plain TCP connection to the server that sends `bytes` (maybe none) and then nothing.
struct RawClient {
    int descriptor = -1;
    // Speaks TCP only, so the server sees a peer that connects and does not complete a TLS
    // handshake. The port has to go into the address in network byte order.
    RawClient(std::uint16_t port, std::string_view bytes) {
        descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!bytes.empty()) {
            // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE
            // would end the whole test program.
            EXPECT_EQ(::send(descriptor, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(bytes.size()));
        }
    }
    ~RawClient() { ::close(descriptor); }
    // Whether the server closed the connection within `timeout`.
    bool closedWithin(std::chrono::milliseconds timeout) {
        // Splits the time into seconds and microseconds: 400 ms become 0 s and 400000 µs, 10 s
        // become 10 and 0. The timeout must be above zero, since a zero value switches the receive
        // time-out off.
        timeval value{static_cast<time_t>(timeout.count() / 1000),
                      static_cast<suseconds_t>(timeout.count() % 1000 * 1000)};
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
        char byte;
        auto received = ::recv(descriptor, &byte, 1, 0);
        // 0 is an orderly end. A reset counts too, because the kernel sends one when a socket is
        // closed with unread data. A time-out or a received byte gives false.
        return received == 0 || (received < 0 && errno == ECONNRESET);
    }
};

TEST(AgentServer, InvalidCodeIsRefusedAtCreation) {
    try {
        // This code differs from kCode in its last character only. The refusal comes from create
        // itself, so no server has to be started or stopped, and the options and the status
        // callback can stay empty.
        AgentServer::create(korvel::test::sharedRuntime(), "Werkstatt", "5A4S-0B1C-C9VU", {}, {});
        // Reached only if create throws nothing. An exception of another type passes the handler
        // and is reported by the test framework.
        FAIL() << "expected invalidCode";
    } catch (const AgentErrorException& error) {
        EXPECT_EQ(error.error(), AgentError::invalidCode());
        EXPECT_STREQ(
            error.what(),
            "Der Kopplungscode ist ungültig. Er besteht aus 12 Zeichen, z. B. 5A4S-0BIC-C9VF.");
    }
}

TEST(AgentServer, RunsOnThePreferredPortWhenItIsFree) {
    auto port = freePort();
    ServerFixture fixture(port);
    // Compares the complete status, so the client count, the last target and the error must still
    // have their defaults.
    EXPECT_EQ(fixture.log.last(), (AgentServer::Status{.isRunning = true, .port = port}));
    EXPECT_EQ(fixture.server->port(), port);
}

TEST(AgentServer, FallsBackToAnotherPortWhenThePreferredOneIsTaken) {
    // Keeps its port occupied until the end of the test, so the server cannot get it at any later
    // attempt either.
    test::ListenerRecorder holder(platform::NetworkParameters::plainTCP());
    ASSERT_TRUE(holder.waitForState(platform::ListenerState::Kind::ready));
    auto taken = *holder.listener().port();
    ServerFixture fixture(taken);
    auto status = fixture.log.last();
    EXPECT_TRUE(status.isRunning);
    ASSERT_TRUE(status.port);
    EXPECT_NE(*status.port, taken);
    // Moving to another port is not an error for the user; the new port in the status is the only
    // sign of it.
    EXPECT_EQ(status.error, std::nullopt);
    // The replaced listener's late cancellation must not mark the server as stopped.
    auto client = fixture.connect();
    EXPECT_TRUE(client->waitForState(ConnectionState::Kind::ready));
    EXPECT_TRUE(fixture.log.last().isRunning);
}

// Each step waits for its report before the next begins. Otherwise changes could overlap, and the
// exact sequence of counts at the end would no longer be certain.
TEST(AgentServer, CountsClientsAndShowsTheLatestTargetOfAnyConnection) {
    ServerFixture fixture(0);
    auto first = fixture.connect();
    ASSERT_TRUE(fixture.log.waitFor([](const auto& s) { return s.clientCount == 1; }));
    auto second = fixture.connect();
    ASSERT_TRUE(fixture.log.waitFor([](const auto& s) { return s.clientCount == 2; }));

    // The target shown is the host for a trace and the network for an arp request. The second
    // request comes from the other connection and must replace the first one's target. Both
    // measurements hang, so neither ends in between.
    first->send("{\"cmd\":\"trace\",\"host\":\"192.0.2.7\",\"id\":\"t1\"}\n");
    ASSERT_TRUE(fixture.log.waitFor([](const auto& s) { return s.lastTarget == "192.0.2.7"; }));
    second->send("{\"cmd\":\"arp\",\"id\":\"a1\",\"network\":\"198.18.0.0/24\"}\n");
    ASSERT_TRUE(fixture.log.waitFor([](const auto& s) { return s.lastTarget == "198.18.0.0/24"; }));

    first.reset();  // disconnects
    ASSERT_TRUE(fixture.log.waitFor([](const auto& s) { return s.clientCount == 1; }));
    // The full history, not just the last value: a client counted twice or dropped for a moment
    // would show up here.
    EXPECT_EQ(fixture.log.clientCounts(), (std::vector<int>{0, 1, 2, 1}));
}

TEST(AgentServer, StopCancelsEveryClientAndTheListener) {
    ServerFixture fixture(0);
    auto first = fixture.connect();
    auto second = fixture.connect();
    ASSERT_TRUE(fixture.log.waitFor([](const auto& s) { return s.clientCount == 2; }));
    fixture.server->stop();
    // Waits for both conditions in one report, since the listener and the clients may end in
    // separate steps.
    ASSERT_TRUE(
        fixture.log.waitFor([](const auto& s) { return !s.isRunning && s.clientCount == 0; }));
    EXPECT_TRUE(first->waitForReceiveEnd());
    EXPECT_TRUE(second->waitForReceiveEnd());
    // No new client gets through afterwards.
    auto late = fixture.connect();
    EXPECT_TRUE(waitUntil([&] {
        // Only the latest state counts, as the connection passes through others before it fails.
        auto states = late->states();
        return !states.empty() && states.back().kind == ConnectionState::Kind::failed;
    }));
}

TEST(AgentServer, StopTakesEffectWhenTheOwnerDropsTheServerRightAfterIt) {
    // Set up by hand instead of with ServerFixture, whose destructor still uses the server after
    // the test body. Here the test gives up its reference itself.
    auto runner = std::make_shared<HangingRunner>();
    StatusLog log;
    AgentServer::Options options;
    options.requests = hangingRequests(runner);
    options.preferredPort = 0;
    options.advertise = false;
    auto server = AgentServer::create(korvel::test::sharedRuntime(), "Werkstatt", kCode,
                                      std::move(options), log.callback());
    server->start();
    ASSERT_TRUE(log.waitFor([](const auto& s) { return s.isRunning; }));
    // Copied while the server runs, so that the late client can try the same port after the
    // shutdown.
    auto port = *log.last().port;
    auto key = *AgentPairing::key(kCode);
    std::vector<std::unique_ptr<ConnectionRecorder>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<ConnectionRecorder>(platform::Connection::create(
            platform::NetworkEndpoint::hostPort("127.0.0.1", port), AgentTLS::parameters(key),
            korvel::test::sharedRuntime())));
        clients.back()->start();
    }
    ASSERT_TRUE(log.waitFor([](const auto& s) { return s.clientCount == 2; }));

    server->stop();
    // Drops the test's reference while the stop may still be in progress. The clients must
    // nevertheless be closed and the final status reported; a shutdown that depended on the owner
    // keeping the server would leave the waits below to time out.
    server.reset();

    for (auto& client : clients) EXPECT_TRUE(client->waitForReceiveEnd());
    EXPECT_TRUE(log.waitFor([](const auto& s) { return !s.isRunning && s.clientCount == 0; }));
    auto late = std::make_unique<ConnectionRecorder>(
        platform::Connection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", port),
                                     AgentTLS::parameters(key), korvel::test::sharedRuntime()));
    late->start();
    EXPECT_TRUE(late->waitForState(ConnectionState::Kind::failed));
}

// Three peers fail to prove the key: one stays silent, one sends something other than TLS, one has
// another code. The valid client comes last, so a count raised for one of the others would already
// be in the history, which must be exactly 0, 1.
TEST(AgentServer, CountsAClientOnlyOnceItsHandshakeHasProvedTheKey) {
    ServerFixture fixture(0);
    RawClient silent(*fixture.log.last().port, "");
    RawClient garbage(*fixture.log.last().port, "GET / HTTP/1.0\r\n\r\n");
    auto intruder = fixture.connect("ZZZZ-ZZZZ-ZZZZ");
    ASSERT_TRUE(intruder->waitForState(ConnectionState::Kind::failed));
    EXPECT_TRUE(garbage.closedWithin(std::chrono::seconds(10)));
    auto friendly = fixture.connect();
    ASSERT_TRUE(friendly->waitForState(ConnectionState::Kind::ready));
    ASSERT_TRUE(fixture.log.waitFor([](const auto& s) { return s.clientCount == 1; }));
    EXPECT_EQ(fixture.log.clientCounts(), (std::vector<int>{0, 1}));
}

TEST(AgentServer, ClosesConnectionsThatDoNotFinishTheirHandshakeInTime) {
    const auto timeout = std::chrono::milliseconds(400);
    ServerFixture fixture(0, "Werkstatt", false, {}, timeout);
    auto port = *fixture.log.last().port;
    // Connected first and waited for, so its handshake is complete before the two stalled clients
    // start the clock that matters.
    auto paired = fixture.connect();
    ASSERT_TRUE(paired->waitForState(ConnectionState::Kind::ready));

    // Taken before the sockets connect, so the measured time cannot be shorter than the server's
    // limit unless the server closes too early.
    auto start = std::chrono::steady_clock::now();
    // halfHello passes its length of 7 explicitly, because the data contains zero bytes: as a
    // plain C string it would end after the third byte.
    RawClient silent(port, "");
    // The first bytes of a TLS record announcing a ClientHello, and then silence.
    RawClient halfHello(port, std::string_view("\x16\x03\x01\x00\xc8\x01\x00", 7));
    EXPECT_TRUE(silent.closedWithin(std::chrono::seconds(10)));
    EXPECT_TRUE(halfHello.closedWithin(std::chrono::seconds(10)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    // Exactly two: the stalled clients are counted once each and the paired one not at all.
    EXPECT_TRUE(waitUntil([&] { return *fixture.handshakeFailures == 2; }))
        << *fixture.handshakeFailures << " handshake failures";

    // A client that finished its handshake is not bound by the limit.
    paired->send("{\"cmd\":\"hello\",\"id\":\"1\"}\n");
    EXPECT_TRUE(paired->waitForReceived("\"event\":\"hello\""));
    EXPECT_EQ(fixture.log.last().clientCount, 1);
}

// Clients treat a connection that ends without close_notify as cut off; the agent's own closes
// must read as orderly ends.
TEST(AgentServer, EndsConnectionsWithCloseNotifyAndNeverAReset) {
    auto key = *AgentPairing::key(kCode);
    std::vector<std::uint8_t> keyBytes(key.begin(), key.end());
    // One way for a connection to end. The action only triggers the end; the loop below then waits
    // for what the client sees.
    struct Case {
        const char* name;
        std::function<void(ServerFixture&, test::PSKTestClient&)> close;
    };
    // 70000 bytes without a newline exceed the line limit of 65536, so the line buffer overflows
    // and the server closes the connection.
    const Case cases[] = {
        {"server stopped", [](ServerFixture& f, test::PSKTestClient&) { f.server->stop(); }},
        {"line beyond the limit",
         [](ServerFixture&, test::PSKTestClient& client) {
             EXPECT_TRUE(client.send(std::string(70000, 'x')));
         }},
        {"client finished first",
         [](ServerFixture&, test::PSKTestClient& client) { client.sendCloseNotify(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, since the first case stops its own.
        ServerFixture fixture(0);
        auto client = test::PSKTestClient::connect(*fixture.log.last().port, keyBytes,
                                                   std::string(AgentPairing::identity));
        ASSERT_TRUE(client);
        // A complete exchange before the closing action makes sure that a session exists.
        // Otherwise the case might test an end during the handshake.
        ASSERT_TRUE(client->send("{\"cmd\":\"hello\",\"id\":\"1\"}\n"));
        ASSERT_TRUE(client->readLine());
        c.close(fixture, *client);
        auto end = client->waitForEnd();
        EXPECT_EQ(end, test::PSKTestClient::End::closeNotify) << test::toString(end);
    }
}

// This process's resident set in KiB (VmRSS), 0 when /proc does not say.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Six characters are the length of "VmRSS:". std::stol skips the blanks and stops before
        // the unit, so "VmRSS:   12345 kB" gives 12345.
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

// A client that sends requests and never reads the answers: once the connection's send queue is
// full the session stops reading, so the client's own sends stall after a bounded amount
// instead of making the agent queue answers without end. (Its socket's send time-out, 10 s,
// ends the stall.)
TEST(AgentServer, AClientThatNeverReadsIsNoLongerReadFromOnceItsAnswersFillTheQueue) {
    auto key = *AgentPairing::key(kCode);
    std::vector<std::uint8_t> keyBytes(key.begin(), key.end());
    ServerFixture fixture(0);
    auto client = test::PSKTestClient::connect(*fixture.log.last().port, keyBytes,
                                               std::string(AgentPairing::identity));
    ASSERT_TRUE(client);
    // Filled with whole request lines, so batches can be sent back to back without cutting a
    // request. A line has 25 bytes, so the loop stops at 2622 lines or 65550 bytes.
    std::string batch;
    while (batch.size() < 65536) batch += "{\"cmd\":\"hello\",\"id\":\"1\"}\n";
    // Each answer is several times as long as its request: without the bound, 256 MiB of
    // requests would make the agent queue more than a GiB of answers.
    constexpr std::size_t most = std::size_t{256} << 20;
    auto before = residentKiB();
    // Counts complete batches only; the one whose send fails is left out. The loop ends at that
    // failure or, if the agent keeps reading, at 256 MiB.
    std::size_t sent = 0;
    while (sent < most && client->send(batch)) sent += batch.size();
    // 64 MiB leaves ample room for what the socket buffers and the send queue take up before the
    // stall, yet is only a quarter of what the loop would send without one.
    EXPECT_LT(sent, std::size_t{64} << 20) << "the agent kept reading a client that never reads";
    // For the record, not a limit: what this process (the agent's server) grew meanwhile.
    RecordProperty("requests_sent_bytes", std::to_string(sent));
    RecordProperty("resident_growth_kib", std::to_string(residentKiB() - before));
}

TEST(AgentServer, AClientWithAnotherCodeNeverReachesASession) {
    ServerFixture fixture(0);
    auto intruder = fixture.connect("ZZZZ-ZZZZ-ZZZZ");
    // Sent without waiting for the handshake. Nothing may come back, which is checked below by the
    // empty received text.
    intruder->send("{\"cmd\":\"hello\",\"id\":\"1\"}\n");
    auto failed = intruder->waitForState(ConnectionState::Kind::failed);
    ASSERT_TRUE(failed);
    // The kind separates a refused key from a connection that was not accepted at all.
    EXPECT_EQ(failed->error->kind, platform::NetworkError::Kind::tls);
    EXPECT_EQ(intruder->received(), "");
    // Its session was closed and removed again.
    EXPECT_TRUE(fixture.log.waitFor([](const auto& s) { return s.clientCount == 0; }));
    EXPECT_TRUE(waitUntil([&] { return *fixture.handshakeFailures == 1; }));
    // The failed client must leave the server usable. The answer carries the name given at
    // creation, and the failure count has to remain at 1.
    auto friendly = fixture.connect();
    friendly->send("{\"cmd\":\"hello\",\"id\":\"2\"}\n");
    EXPECT_TRUE(friendly->waitForReceived("\"name\":\"Werkstatt\""));
    EXPECT_EQ(*fixture.handshakeFailures, 1) << "a good handshake is no failure";
}

struct Advertisements {
    std::mutex mutex;
    std::vector<AgentServer::Advertisement> seen;
    std::function<void(const AgentServer::Advertisement&)> callback() {
        // Captures this object directly, unlike StatusLog. It therefore has to be declared before
        // the fixture that uses it, so that it is destroyed later.
        return [this](const AgentServer::Advertisement& a) {
            std::lock_guard lock(mutex);
            seen.push_back(a);
        };
    }
    // Empty until the first report, which lets a test tell "nothing said yet" from "not
    // advertised".
    std::optional<AgentServer::Advertisement> last() {
        std::lock_guard lock(mutex);
        if (seen.empty()) return std::nullopt;
        return seen.back();
    }
};

TEST(AgentServerDNSSD, AdvertisedWhileRunningWithTheBoundPortAndGoneAfterStop) {
    // Skips the test with the reason where the daemon cannot be run.
    if (auto reason = test::AvahiDaemon::unavailableReason()) GTEST_SKIP() << *reason;
    test::AvahiDaemon daemon;
    Advertisements ads;
    {
        // The inner block ends both fixtures before the last browse, while the daemon and the
        // collected advertisements live on.
        ServerFixture fixture(0, "Werkstatt", true, ads.callback());
        ASSERT_TRUE(waitUntil([&] { return ads.last() && ads.last()->isAdvertised; },
                              std::chrono::seconds(20)));
        EXPECT_EQ(ads.last()->name, "Werkstatt");
        auto port = *fixture.log.last().port;
        std::vector<test::AvahiDaemon::BrowseResult> found;
        // Asked repeatedly, because a browse may come before the service can be seen, even after
        // the server has reported it as advertised.
        ASSERT_TRUE(waitUntil(
            [&] {
                found = daemon.browse("_korvelagent._tcp");
                return !found.empty();
            },
            std::chrono::seconds(20)));
        EXPECT_EQ(found[0].name, "Werkstatt");
        EXPECT_EQ(found[0].port, port);

        // A second agent with the same name gets the daemon's alternative name.
        Advertisements secondAds;
        // Runs beside the first server, as only a name already in use makes the daemon choose
        // another. The server must report the name really in use, not the one it asked for.
        ServerFixture second(0, "Werkstatt", true, secondAds.callback());
        ASSERT_TRUE(waitUntil([&] { return secondAds.last() && secondAds.last()->isAdvertised; },
                              std::chrono::seconds(20)));
        EXPECT_EQ(secondAds.last()->name, "Werkstatt #2");

        fixture.server->stop();
        second.server->stop();
        ASSERT_TRUE(fixture.log.waitFor([](const auto& s) { return !s.isRunning; }));
        ASSERT_TRUE(second.log.waitFor([](const auto& s) { return !s.isRunning; }));
    }
    // Both services have to disappear, since the browse must come back empty.
    EXPECT_TRUE(waitUntil([&] { return daemon.browse("_korvelagent._tcp").empty(); },
                          std::chrono::seconds(20)));
}

TEST(AgentServerDNSSD, KeepsServingWithoutADaemonAndSaysSo) {
    if (auto reason = test::AvahiDaemon::unavailableReason()) GTEST_SKIP() << *reason;
    test::AvahiDaemon daemon;
    // Stopped before the server starts, so its first attempt to advertise finds no daemon.
    daemon.stopAvahi();
    Advertisements ads;
    ServerFixture fixture(0, "Werkstatt", true, ads.callback());
    // A report must come even when advertising fails. It carries the problem as text, while the
    // server is already running for the client below.
    ASSERT_TRUE(waitUntil([&] { return ads.last().has_value(); }, std::chrono::seconds(20)));
    EXPECT_FALSE(ads.last()->isAdvertised);
    EXPECT_FALSE(ads.last()->problem.empty());
    auto client = fixture.connect();
    client->send("{\"cmd\":\"hello\",\"id\":\"1\"}\n");
    EXPECT_TRUE(client->waitForReceived("\"event\":\"hello\""));
    daemon.startAvahi();
    // Nothing calls the server after the daemon's return, so it has to take up advertising by
    // itself.
    EXPECT_TRUE(waitUntil([&] { return ads.last()->isAdvertised; }, std::chrono::seconds(30)));
}

}  // namespace
