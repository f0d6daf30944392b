// SPDX-License-Identifier: Apache-2.0
// The agent connection against the real agent server on loopback and against a scripted
// TLS-PSK peer that sends exactly the bytes a case needs.

#include "AgentKit/client/AgentConnection.h"

#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/server/AgentServer.h"
#include "support/Await.h"
#include "support/SharedRuntime.h"
#include "support/fakes/AgentClientTesting.h"
#include "support/fakes/SilentPort.h"
#include "support/fakes/TestRequests.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <limits>
#include <mutex>
#include <stdexcept>

using namespace korvel;
using namespace korvel::test;

namespace korvel {

// Hands a connection state to the client's handler on its queue, as the connection layer does.
struct AgentConnectionStates {
    // sync returns after the handler has run on the connection's own queue, so a test can check
    // the outcome on its next line without waiting. Calling stateChanged directly would touch the
    // connection's state from the test's thread.
    static void deliver(AgentConnection& connection, const platform::ConnectionState& state) {
        connection.queue_.sync([&] { connection.stateChanged(state); });
    }
};

}  // namespace korvel

namespace {

// Both texts are compared whole, so a change of wording in the client has to be repeated here.
const std::string kRefused = "Verbindung abgelehnt – der Kopplungscode stimmt vermutlich nicht.";
const std::string kTimeout =
    "Keine Verbindung zum Agent – der Kopplungscode stimmt vermutlich nicht, oder der Agent ist "
    "nicht erreichbar.";

// Measurements that run until the test ends them, so that a request stays in flight.
struct HangingRunner {
    // Guards runs: open() is called from the server's side while the test's thread looks for a
    // run.
    std::mutex mutex;
    // Each continuation is the sending end of one run's stream. Through it a test can yield events
    // and see whether the run was terminated.
    std::vector<platform::EventStream<AgentEvent>::Continuation> runs;
    platform::EventStream<AgentEvent> open() {
        auto [stream, continuation] = platform::EventStream<AgentEvent>::create();
        std::lock_guard lock(mutex);
        runs.push_back(continuation);
        return std::move(stream);
    }
    // Gives the first run's continuation, or nullopt if none has started within 20 seconds. Later
    // runs are not reachable through it, so a test should start one run per runner.
    std::optional<platform::EventStream<AgentEvent>::Continuation> waitForRun() {
        // The condition takes the lock anew for each check instead of holding it over the wait;
        // otherwise open() could never add the run being waited for.
        bool started = waitUntil(
            [&] {
                std::lock_guard lock(mutex);
                return !runs.empty();
            },
            std::chrono::seconds(20));
        if (!started) return std::nullopt;
        // Locked again because the condition's lock is gone by now. runs only ever grows, so
        // front() still exists.
        std::lock_guard lock(mutex);
        return runs.front();
    }
};

// The agent's server in this process, on a port the system picks, not advertised.
struct LocalAgent {
    std::shared_ptr<HangingRunner> runner = std::make_shared<HangingRunner>();
    std::shared_ptr<AgentServer> server;
    std::uint16_t port = 0;

    LocalAgent() {
        // Shared with the status callback, which the server may still call after this constructor
        // has returned, for instance when it stops.
        auto ports = std::make_shared<Inbox<std::uint16_t>>();
        AgentServer::Options options;
        // The lambda keeps its own pointer to the runner, so requests do not depend on this
        // object's address or lifetime.
        options.requests = korvel::test::requestsOpening(
            [runner = runner](const AgentRequest&) { return runner->open(); });
        options.preferredPort = 0;
        options.advertise = false;
        server =
            AgentServer::create(korvel::test::sharedRuntime(), "Werkstatt", kAgentCode,
                                std::move(options), [ports](const AgentServer::Status& status) {
                                    // Status reports without a port are passed over; the wait
                                    // below needs the number the system picked.
                                    if (status.isRunning && status.port) {
                                        ports->push(*status.port);
                                    }
                                });
        server->start();
        // A server that does not come up within 20 seconds leaves port at 0. The check is an
        // EXPECT because ASSERT cannot be used in a constructor, so the test goes on and fails at
        // its connection.
        port = ports->pop(std::chrono::seconds(20)).value_or(0);
        EXPECT_NE(port, 0);
    }
    ~LocalAgent() {
        // stop() may return before the work on the server's queue is done; asking for the port
        // afterwards makes the destructor wait for it.
        server->stop();
        server->port();  // runs after the stop on the server's queue
    }

    // With the default code the handshake succeeds; passing another one tests the refusal.
    std::shared_ptr<AgentConnection> connect(const std::string& code = kAgentCode,
                                             AgentConnection::Options options = {}) {
        return AgentConnection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", port), code,
                                       korvel::test::sharedRuntime(), std::move(options));
    }
};

AgentEvent event(AgentEvent::Kind kind, std::string id) {
    AgentEvent result;
    result.event = kind;
    result.id = std::move(id);
    return result;
}

AgentRequest traceRequest(std::string id) {
    AgentRequest request;
    request.id = std::move(id);
    request.cmd = AgentRequest::Command::trace;
    request.host = "127.0.0.1";
    request.maxHops = 30;
    request.queries = 3;
    return request;
}

// Builds a distinct address per index: 258 / 256 = 1 and 258 % 256 = 2 give 198.18.1.2. The
// hardware address ends in 10 + 258 % 90 = 88, so 02:00:00:00:01:88. That last part repeats after
// 90 steps, so it is the IP that tells records apart. Even indexes count as having answered.
ARPRecord record(int index, std::string interface) {
    return {"198.18." + std::to_string(index / 256) + "." + std::to_string(index % 256),
            "02:00:00:00:" + std::string(index / 256 < 16 ? "0" : "") +
                std::to_string(index / 256) + ":" + std::to_string(10 + index % 90),
            std::move(interface), index % 2 == 0};
}

TEST(AgentConnection, HelloFromTheAgentAndOneEventPerHelloStream) {
    LocalAgent agent;
    auto connection = agent.connect();
    EXPECT_EQ(readiness(*connection), std::nullopt);
    // Once ready, waiting again returns at once.
    EXPECT_EQ(readiness(*connection), std::nullopt);

    auto hello = outcome(connection->hello());
    ASSERT_TRUE(std::holds_alternative<AgentEvent>(hello))
        << std::get<AgentError>(hello).description();
    EXPECT_EQ(std::get<AgentEvent>(hello).name, "Werkstatt");
    EXPECT_EQ(std::get<AgentEvent>(hello).version, 1);
    EXPECT_FALSE(std::get<AgentEvent>(hello).system.value_or("").empty());

    // The same request by hand, to see the raw stream: it carries the hello under the request's
    // own id and then ends by itself, without an error and without a further event.
    AgentRequest request;
    request.id = "h1";
    request.cmd = AgentRequest::Command::hello;
    StreamReader reader(connection->request(request));
    auto first = reader.nextEvent();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->event, AgentEvent::Kind::hello);
    EXPECT_EQ(first->id, "h1");
    EXPECT_EQ(reader.end(), std::nullopt);
    EXPECT_EQ(reader.eventsSoFar(), 0u);
}

TEST(AgentConnection, CodesThatDoNotFit) {
    // The inner catch checks which error it is and throws it on, so that EXPECT_THROW can check
    // the type. The exception comes from create() itself; no agent has to listen on the port.
    EXPECT_THROW(
        {
            try {
                AgentConnection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", 5033),
                                        "5A4S-0B1C", korvel::test::sharedRuntime());
            } catch (const AgentErrorException& error) {
                EXPECT_EQ(error.error(), AgentError::invalidCode());
                throw;
            }
        },
        AgentErrorException);

    // A valid code that is not the agent's fails the handshake.
    LocalAgent agent;
    auto connection = agent.connect(kOtherCode);
    auto error = readiness(*connection);
    EXPECT_EQ(error, AgentError::connectionFailed(kRefused));
    // Later waits and requests get the same failure at once.
    EXPECT_EQ(readiness(*connection), error);
    // A request on a failed connection still returns a stream. The failure arrives as the stream's
    // end, not as an exception from trace().
    StreamReader reader(connection->trace("127.0.0.1", 30, 3, std::nullopt, std::nullopt));
    EXPECT_EQ(reader.end(), error);
}

TEST(AgentConnection, ListenerThatNeverAnswersTimesOut) {
    // The kernel completes the TCP handshake for the backlog; nobody ever speaks TLS.
    asio::io_context io;
    // Port 0 lets the system pick a free one. accept() is never called, so a client gets a TCP
    // connection and then waits for a TLS answer that does not come.
    asio::ip::tcp::acceptor silent(io,
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto connection = AgentConnection::create(
        platform::NetworkEndpoint::hostPort("127.0.0.1", silent.local_endpoint().port()),
        kAgentCode, korvel::test::sharedRuntime(),
        {.connectTimeout = std::chrono::milliseconds(1500)});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(readiness(*connection), AgentError::connectionFailed(kTimeout));
    // The lower bound shows that the time-out ended the wait, not an earlier error. It is 100 ms
    // short of the 1500 because the clock is read after create().
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

// A handshake that completes just as the time-out fails the connection reports ready after the
// failure; the connection stays failed with the time-out's text.
TEST(AgentConnection, ReadyAfterTheTimeOutChangesNothing) {
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io,
                                   asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    auto connection = AgentConnection::create(
        platform::NetworkEndpoint::hostPort("127.0.0.1", silent.local_endpoint().port()),
        kAgentCode, korvel::test::sharedRuntime(),
        {.connectTimeout = std::chrono::milliseconds(200)});
    const auto timedOut = AgentError::connectionFailed(kTimeout);
    // An ASSERT, since the states delivered below only mean something once the time-out has failed
    // the connection.
    ASSERT_EQ(readiness(*connection), timedOut);

    // Delivered by hand because the silent listener would never bring a handshake to its end, and
    // the real race cannot be timed reliably.
    AgentConnectionStates::deliver(
        *connection, platform::ConnectionState::of(platform::ConnectionState::Kind::ready));
    EXPECT_EQ(readiness(*connection), timedOut);
    // A late ready must not reopen the connection for requests either: the new stream ends at once
    // with the stored failure.
    StreamReader reader(connection->trace("127.0.0.1", 30, 3, std::nullopt, std::nullopt));
    EXPECT_EQ(reader.end(), timedOut);
    // The cancelled state that follows the failure does not replace its text either.
    AgentConnectionStates::deliver(
        *connection, platform::ConnectionState::of(platform::ConnectionState::Kind::cancelled));
    EXPECT_EQ(readiness(*connection), timedOut);
}

TEST(AgentConnection, PortWithoutAgentRefuses) {
    std::uint16_t port = 0;
    {
        // The acceptor is used just to learn a free port number. It closes at the end of this
        // block, so the client finds nobody listening and the kernel refuses at once.
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io,
                                      asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), 0));
        port = probe.local_endpoint().port();
    }
    auto connection =
        AgentConnection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", port), kAgentCode,
                                korvel::test::sharedRuntime());
    EXPECT_EQ(readiness(*connection),
              AgentError::connectionFailed("Der Agent nimmt keine Verbindung an."));
}

TEST(AgentConnection, EventsJoinedInOneReceiveAndSplitOverSeveral) {
    ScriptedAgent agent;
    auto connection =
        AgentConnection::create(agent.endpoint(), kAgentCode, korvel::test::sharedRuntime());
    // The request is made before the peer has accepted. It has to wait in the connection and go
    // out as the first line once the handshake is done.
    StreamReader reader(connection->request(traceRequest("t1")));
    ASSERT_TRUE(agent.accept());
    EXPECT_EQ(ScriptedAgent::idOf(agent.waitForLine(1)), "t1");

    AgentEvent target = event(AgentEvent::Kind::target, "t1");
    target.host = "127.0.0.1";
    target.address = "127.0.0.1";
    AgentEvent hop = event(AgentEvent::Kind::hop, "t1");
    hop.hop = TraceHop{1, {HopProbe{"127.0.0.1", 0.05, std::nullopt}}};
    AgentEvent name = event(AgentEvent::Kind::name, "t1");
    name.address = "127.0.0.1";
    name.hostname = "localhost";
    // The line is cut after 10 and after 30 characters, so its pieces are characters 0 to 9, 10 to
    // 29 and the rest. None of the first two ends in a line break, so the client has to keep them
    // until the third arrives.
    std::string nameLine = eventLine(name);

    // Two whole events and the start of a third in one piece.
    agent.send(eventLine(target) + eventLine(hop) + nameLine.substr(0, 10));
    EXPECT_EQ(reader.nextEvent(), target);
    EXPECT_EQ(reader.nextEvent(), hop);
    // The rest of the third only after the client has handled the first piece, in two more.
    agent.send(nameLine.substr(10, 20));
    // The last piece again joins the end of one event with a whole other one, so both the kept
    // remainder and the new bytes must be used.
    agent.send(nameLine.substr(30) + eventLine(event(AgentEvent::Kind::done, "t1")));
    EXPECT_EQ(reader.nextEvent(), name);
    EXPECT_EQ(reader.nextEvent(), event(AgentEvent::Kind::done, "t1"));
    // done is handed to the reader like other events and then ends the stream without an error.
    EXPECT_EQ(reader.end(), std::nullopt);
    EXPECT_EQ(reader.eventsSoFar(), 0u);
}

TEST(AgentConnection, StoppingEarlySendsOneCancelAndNoneAfterTheEnd) {
    ScriptedAgent agent;
    auto connection =
        AgentConnection::create(agent.endpoint(), kAgentCode, korvel::test::sharedRuntime());
    {
        // The reader gives up after one event. target does not end a trace, so the request is
        // still open at that moment and has to be cancelled.
        StreamReader reader(connection->request(traceRequest("t1")), 1);
        ASSERT_TRUE(agent.accept());
        agent.waitForLine(1);
        agent.send(eventLine(event(AgentEvent::Kind::target, "t1")));
        EXPECT_EQ(reader.end(), std::nullopt);
    }
    // Compared as exact text, so the order of the keys and the lack of blanks are part of what is
    // tested.
    EXPECT_EQ(agent.waitForLine(2), R"({"cmd":"cancel","id":"t1"})");
    // Events the agent still sends for the cancelled request go nowhere.
    agent.send(eventLine(event(AgentEvent::Kind::done, "t1")));

    {
        // This time the one event read is done itself. The reader stops at the same count as
        // before, but the request is already over and no cancel may follow.
        StreamReader reader(connection->request(traceRequest("t2")), 1);
        agent.waitForLine(3);
        agent.send(eventLine(event(AgentEvent::Kind::done, "t2")));
        EXPECT_EQ(reader.end(), std::nullopt);
    }
    // A later request's line shows that nothing was sent in between: a cancel would precede it.
    AgentRequest hello;
    hello.id = "h1";
    hello.cmd = AgentRequest::Command::hello;
    StreamReader last(connection->request(hello));
    EXPECT_EQ(ScriptedAgent::idOf(agent.waitForLine(4)), "h1");
    auto lines = agent.lines();
    // The full traffic is t1, its cancel, t2 and h1. A needless cancel for t2 would have been the
    // fourth line and moved h1 to the fifth.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(ScriptedAgent::idOf(lines[2]), "t2");
}

TEST(AgentConnection, CancelEndsTheRunOnTheAgent) {
    LocalAgent agent;
    auto connection = agent.connect();
    auto request = traceRequest("t1");
    StreamReader reader(connection->request(request), 1);
    // The run must exist on the agent before anything is cancelled; otherwise the test could pass
    // without a measurement ever having been stopped.
    auto run = agent.runner->waitForRun();
    ASSERT_TRUE(run);
    // Travels from the runner through the server to the reader, which stops at its limit of one
    // event and so causes the cancel.
    run->yield(event(AgentEvent::Kind::target, "t1"));
    EXPECT_EQ(reader.end(), std::nullopt);
    // Polled, because the cancel still has to cross the connection and reach the server's queue
    // after the reader has ended.
    EXPECT_TRUE(waitUntil([&] { return run->isTerminated(); }, std::chrono::seconds(20)));
}

TEST(AgentConnection, AgentSwitchedOffEndsEverythingAsClosed) {
    LocalAgent agent;
    auto connection = agent.connect();
    StreamReader reader(connection->trace("127.0.0.1", 30, 3, TraceMode::icmp, false));
    // Makes sure the trace is in flight when the server stops, so that an open stream is tested
    // and not a request that never left.
    ASSERT_TRUE(agent.runner->waitForRun());
    agent.server->stop();
    EXPECT_EQ(reader.end(), AgentError::closed());
    EXPECT_EQ(readiness(*connection), AgentError::closed());
}

TEST(AgentConnection, CloseEndsOpenStreamsAndLaterOperations) {
    ScriptedAgent agent;
    auto connection =
        AgentConnection::create(agent.endpoint(), kAgentCode, korvel::test::sharedRuntime());
    StreamReader reader(connection->request(traceRequest("t1")));
    ASSERT_TRUE(agent.accept());
    // close() must meet a request the agent has already received. Without this wait it could come
    // before the line was sent.
    agent.waitForLine(1);
    connection->close();
    EXPECT_EQ(reader.end(), AgentError::closed());
    EXPECT_EQ(readiness(*connection), AgentError::closed());
    // An operation begun after close() gets the same error instead of hanging or connecting anew.
    auto hello = outcome(connection->hello());
    ASSERT_TRUE(std::holds_alternative<AgentError>(hello));
    EXPECT_EQ(std::get<AgentError>(hello), AgentError::closed());
    EXPECT_TRUE(agent.peer().waitForReceiveEnd());
}

// An agent's first address drops every packet (a dead route), its second one answers: the
// connection tries the second while the first is still pending, long before the time-out.
TEST(AgentConnection, TriesEveryAddressInTurnWithinTheTimeOut) {
    LocalAgent agent;
    SilentPort silent;
    // The silent address comes first on purpose: with the order reversed, the working one would
    // connect without the second attempt being tested.
    auto connection = AgentConnection::create(
        platform::NetworkEndpoint::anyOf({{"127.0.0.1", silent.port()}, {"127.0.0.1", agent.port}}),
        kAgentCode, korvel::test::sharedRuntime(), {.connectTimeout = std::chrono::seconds(8)});
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(readiness(*connection), std::nullopt);
    // Half of the 8 second time-out: a client that waited for the first address to fail before
    // trying the next would exceed it.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
    auto hello = outcome(connection->hello());
    ASSERT_TRUE(std::holds_alternative<AgentEvent>(hello))
        << std::get<AgentError>(hello).description();
    EXPECT_EQ(std::get<AgentEvent>(hello).name, "Werkstatt");
}

// Avahi's event loop cannot be set up: the connection fails with that, the program goes on.
TEST(AgentConnection, ABrowserThatCannotStartIsTheConnectionsFailure) {
    AgentConnection::Options options;
    // Replaces the function that makes the service browser, so the failure can be forced without a
    // broken Avahi. The service endpoint below is what makes the connection call it.
    options.browse =
        [](const std::string&, const platform::SerialQueue&,
           platform::ServiceBrowser::ResultsHandler) -> std::unique_ptr<platform::ServiceBrowser> {
        throw std::runtime_error("avahi_threaded_poll_new failed");
    };
    auto connection = AgentConnection::create(
        platform::NetworkEndpoint::service("Werkstatt", "_korvelagent._tcp", "local"), kAgentCode,
        korvel::test::sharedRuntime(), options);
    auto failure = readiness(*connection);
    ASSERT_TRUE(failure);
    // The code is checked exactly but the text only in part: the exception's message must survive
    // in it, whatever words surround it.
    EXPECT_EQ(failure->code(), AgentError::Code::connectionFailed);
    EXPECT_NE(failure->description().find("avahi_threaded_poll_new failed"), std::string::npos)
        << failure->description();
}

// NaN needs its own case because comparisons with it are false, so a plain test for seconds <= 0
// would let it through. Refusal comes as an exception from create(), unlike connection errors,
// which are reported through the connection.
TEST(AgentConnection, TimeOutsThatAreNoTimeSpanAreRefused) {
    for (double seconds : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
        EXPECT_THROW(AgentConnection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", 1),
                                             kAgentCode, korvel::test::sharedRuntime(),
                                             {.connectTimeout = AgentConnection::Seconds(seconds)}),
                     std::invalid_argument)
            << seconds;
    }
}

// finish() lets the queued cancel leave, then ends the session with close_notify: the agent's
// end reads an orderly end of the stream, and the whole close stays within its bound.
TEST(AgentConnection, FinishSendsWhatIsQueuedThenClosesOrderly) {
    ScriptedAgent agent;
    auto connection =
        AgentConnection::create(agent.endpoint(), kAgentCode, korvel::test::sharedRuntime());
    auto stream = connection->request(traceRequest("t1"));
    ASSERT_TRUE(agent.accept());
    // The trace has to be on the agent's side already, so that giving up owes it a cancel.
    agent.waitForLine(1);
    // As Ctrl-C does: the consumer gives up, which queues a cancel for the request.
    stream.cancel();
    auto started = std::chrono::steady_clock::now();
    // The argument bounds the orderly close at one second. The check after it allows three, to
    // leave room for a slow machine while still catching a hang.
    runAwaitable(connection->finish(std::chrono::seconds(1)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    ASSERT_TRUE(agent.peer().waitForReceiveEnd());
    // Tells an orderly TLS end from a connection that just broke off; waitForReceiveEnd() alone
    // does not show which of them it was.
    EXPECT_TRUE(agent.peer().peerFinished()) << "no orderly end";
    EXPECT_NE(agent.peer().received().find(R"("cmd":"cancel")"), std::string::npos);
    EXPECT_EQ(readiness(*connection), AgentError::closed());
}

TEST(AgentConnection, HelloAnsweredWithoutAHello) {
    struct Case {
        const char* label;
        std::string reply;  // after the hello's id
        AgentError expected;
    };
    // None of these replies is a hello, so hello() must fail instead of waiting on. An error
    // without a message gets the text "Fehler", and a done without a hello before it counts as
    // closed.
    const std::vector<Case> cases = {
        {"error with message", R"(,"event":"error","message":"Nicht erlaubt."})",
         AgentError::remote("Nicht erlaubt.")},
        {"error without message", R"(,"event":"error"})", AgentError::remote("Fehler")},
        {"done", R"(,"event":"done"})", AgentError::closed()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedAgent agent;
        auto connection =
            AgentConnection::create(agent.endpoint(), kAgentCode, korvel::test::sharedRuntime());
        // hello() runs on another thread because the test's own thread has to play the agent: it
        // reads the request and sends the reply that hello() is waiting for.
        auto hello = std::async(std::launch::async, [&] { return outcome(connection->hello()); });
        ASSERT_TRUE(agent.accept());
        auto id = ScriptedAgent::idOf(agent.waitForLine(1));
        EXPECT_EQ(id.size(), 36u);
        // The client makes up the id, so it is read from the request and sent back. Each reply
        // starts with a comma and brings the closing brace: the done case becomes
        // {"id":"...","event":"done"} and a line break.
        agent.send(R"({"id":")" + id + "\"" + c.reply + "\n");
        auto result = hello.get();
        ASSERT_TRUE(std::holds_alternative<AgentError>(result));
        EXPECT_EQ(std::get<AgentError>(result), c.expected);
    }
}

TEST(AgentConnection, ArpKeepsTheLastTable) {
    ScriptedAgent agent;
    auto connection =
        AgentConnection::create(agent.endpoint(), kAgentCode, korvel::test::sharedRuntime());
    bool accepted = false;
    // Plays the agent for one request. Only the first call accepts, as all three requests share a
    // connection, and the line number therefore counts on from call to call. The events are copied
    // by value to get the id, which is unknown until the request has arrived.
    auto answer = [&](std::size_t lineNumber, const std::vector<AgentEvent>& events) {
        if (!accepted) accepted = agent.accept();
        auto id = ScriptedAgent::idOf(agent.waitForLine(lineNumber));
        std::string bytes;
        for (auto e : events) {
            e.id = id;
            bytes += eventLine(e);
        }
        agent.send(bytes);
    };
    AgentEvent first = event(AgentEvent::Kind::arp, "");
    first.entries = std::vector<ARPRecord>{record(1, "eth0"), record(2, "eth0")};
    AgentEvent second = event(AgentEvent::Kind::arp, "");
    second.entries = std::vector<ARPRecord>{record(3, "eth1")};
    AgentEvent done = event(AgentEvent::Kind::done, "");

    auto twice = std::async(std::launch::async,
                            [&] { return outcome(connection->arp(std::string("198.18.0.0/24"))); });
    answer(1, {first, second, done});
    auto result = twice.get();
    ASSERT_TRUE(std::holds_alternative<std::vector<ARPRecord>>(result));
    // The second table replaces the first; joined tables would hold three records instead of one.
    EXPECT_EQ(std::get<std::vector<ARPRecord>>(result), *second.entries);
    EXPECT_EQ(AgentCoding::decode<AgentRequest>(agent.lines()[0])->network, "198.18.0.0/24");

    // A done without a table before it is a successful, empty result and not an error.
    auto none = std::async(std::launch::async, [&] { return outcome(connection->arp({})); });
    answer(2, {done});
    result = none.get();
    ASSERT_TRUE(std::holds_alternative<std::vector<ARPRecord>>(result));
    EXPECT_TRUE(std::get<std::vector<ARPRecord>>(result).empty());
    // Without a network the field is left out of the request.
    EXPECT_FALSE(AgentCoding::decode<AgentRequest>(agent.lines()[1])->network);

    AgentEvent error = event(AgentEvent::Kind::error, "");
    error.message = "Das Netz ist größer als /20.";
    auto refused = std::async(std::launch::async, [&] { return outcome(connection->arp({})); });
    // A table followed by an error is discarded: the caller gets the error alone.
    answer(3, {first, error});
    result = refused.get();
    ASSERT_TRUE(std::holds_alternative<AgentError>(result));
    EXPECT_EQ(std::get<AgentError>(result), AgentError::remote("Das Netz ist größer als /20."));
}

TEST(AgentConnection, FullSlash20TableFitsAndLongerLinesAreRefused) {
    ScriptedAgent agent;
    auto connection =
        AgentConnection::create(agent.endpoint(), kAgentCode, korvel::test::sharedRuntime());
    auto table = std::async(std::launch::async, [&] { return outcome(connection->arp({})); });
    ASSERT_TRUE(agent.accept());
    auto id = ScriptedAgent::idOf(agent.waitForLine(1));
    // Every host of a /20, each with the longest interface name Linux allows.
    AgentEvent full = event(AgentEvent::Kind::arp, id);
    // entries is optional, so it needs a vector before the loop can add to it.
    full.entries.emplace();
    // A /20 has 4096 addresses; without the network and the broadcast address, 4094 hosts remain.
    for (int host = 1; host <= 4094; ++host)
        full.entries->push_back(record(host, "enx0123456789ab"));
    auto line = eventLine(full);
    // 4 * 65536 is 262144 bytes, which shows that the table is large enough to make the test
    // worthwhile. The next check keeps it under the limit, so a longer record format fails here
    // and not somewhere in the transfer.
    EXPECT_GT(line.size(), 4 * 65536u);
    EXPECT_LT(line.size(), AgentConnection::replyLineLimit);
    agent.send(line + eventLine(event(AgentEvent::Kind::done, id)));
    auto result = table.get();
    ASSERT_TRUE(std::holds_alternative<std::vector<ARPRecord>>(result));
    EXPECT_EQ(std::get<std::vector<ARPRecord>>(result), *full.entries);

    // A line that outgrows the limit breaks the connection.
    StreamReader reader(connection->request(traceRequest("t1")));
    agent.waitForLine(2);
    // One byte over the limit and no line break: the client has to give up on an unfinished line
    // instead of collecting more of it.
    agent.send(std::string(AgentConnection::replyLineLimit + 1, 'x'));
    EXPECT_EQ(reader.end(), AgentError::connectionFailed("Ungültige Antwort des Agents."));
}

}  // namespace
