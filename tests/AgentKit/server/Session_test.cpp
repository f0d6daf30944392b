// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/server/Session.h"
#include "AgentKit/arp/ARPRunner.h"
#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/registry/ToolkitSwitch.h"
#include "AgentKit/server/AgentTLS.h"
#include "AgentKit/trace/TracerouteRunner.h"
#include "platform/system/SystemInfo.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

using namespace korvel;
using korvel::platform::EventStream;
using korvel::platform::Termination;
using korvel::test::ConnectionRecorder;
using korvel::test::connectOverLoopback;
using korvel::test::Inbox;
using korvel::test::ListenerRecorder;
using korvel::test::waitUntil;

namespace {

// One stream handed out by the scripted runner; the test plays the producer.
struct ScriptedRun {
    AgentRequest request;
    EventStream<AgentEvent>::Continuation continuation;
    std::atomic<int> terminations{0};
    std::atomic<bool> endedByConsumer{false};

    bool ended() const { return terminations.load() > 0; }
};

// A runner of one kind whose streams the test drives by hand; its status target is the one the
// agent's own runner of that kind reports.
class ScriptedRunner : public MeasurementRunner {
  public:
    using Target = std::optional<std::string> (*)(const AgentRequest&);
    explicit ScriptedRunner(Target target) : target_(target) {}

    std::optional<std::string> target(const AgentRequest& request) const override {
        return target_(request);
    }
    EventStream<AgentEvent> run(const AgentRequest& request) override { return open(request); }

    std::shared_ptr<ScriptedRun> nextRun(
        std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return runs_.pop(timeout).value_or(nullptr);
    }
    int runCount() const { return count_.load(); }

  private:
    EventStream<AgentEvent> open(const AgentRequest& request) {
        auto [stream, continuation] = EventStream<AgentEvent>::create();
        auto run = std::make_shared<ScriptedRun>();
        run->request = request;
        run->continuation = continuation;
        std::weak_ptr<ScriptedRun> weak = run;
        continuation.onTermination([weak](Termination how) {
            if (auto run = weak.lock()) {
                run->endedByConsumer = how == Termination::cancelled;
                ++run->terminations;
            }
        });
        ++count_;
        runs_.push(run);
        return std::move(stream);
    }

    Target target_;
    Inbox<std::shared_ptr<ScriptedRun>> runs_;
    std::atomic<int> count_{0};
};

AgentEvent event(const std::string& id, AgentEvent::Kind kind) {
    AgentEvent e;
    e.id = id;
    e.event = kind;
    return e;
}

AgentEvent hopEvent(const std::string& id, int ttl) {
    auto e = event(id, AgentEvent::Kind::hop);
    e.hop = TraceHop{ttl, {HopProbe{"192.0.2." + std::to_string(ttl), 1.5, std::nullopt}}};
    return e;
}

const std::string kAgentName = "Büro-Rechner";

// A session on the server's side of a real TLS-PSK loopback connection, with scripted runners,
// and the client's end of that connection.
class SessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto connection = connectOverLoopback(listener, AgentTLS::parameters(key));
        ASSERT_TRUE(connection.client && connection.accepted);
        client = std::move(connection.client);
        auto accepted = connection.accepted;
        serverQueue.sync([&] {
            session = Session::create(
                accepted,
                std::make_shared<const Session::Identity>(
                    Session::Identity{kAgentName, platform::SystemInfo::versionText()}),
                requests(registerARP), serverQueue,
                [this](const std::string& target) { targets.push(target); },
                [this](Session& closed) {
                    EXPECT_TRUE(serverQueue.isCurrent());
                    EXPECT_EQ(&closed, session.get());
                    ++closes;
                },
                toolkit);
            session->start();
        });
        ASSERT_TRUE(client->waitForState(platform::ConnectionState::Kind::ready));
    }

    void TearDown() override {
        client.reset();
        serverQueue.sync([&] { session.reset(); });
    }

    // Sends `text` as one message and waits until it has left.
    void sendPiece(const std::string& text) { ASSERT_TRUE(client->sendAndFlush(text)); }

    // The next event line from the agent, decoded.
    std::optional<AgentEvent> nextEvent() {
        std::string line;
        bool found = waitUntil(
            [&] {
                auto received = client->received();
                auto end = received.find('\n', cursor);
                if (end == std::string::npos) return false;
                line = received.substr(cursor, end - cursor);
                cursor = end + 1;
                return true;
            },
            std::chrono::seconds(20));
        if (!found) return std::nullopt;
        auto decoded = AgentCoding::decode<AgentEvent>(line);
        EXPECT_TRUE(decoded) << "undecodable event line: " << line;
        return decoded;
    }

    // Asserts that nothing else arrived before the answer to a fresh hello.
    void expectNothingMoreThenHello(const std::string& marker) {
        sendPiece(R"({"cmd":"hello","id":")" + marker + "\"}\n");
        auto next = nextEvent();
        ASSERT_TRUE(next);
        EXPECT_EQ(next->event, AgentEvent::Kind::hello) << "unexpected event for id " << next->id;
        EXPECT_EQ(next->id, marker);
    }

    std::vector<std::string> runningIds() {
        return serverQueue.sync([&] { return session->runningRequestIds(); });
    }

    // Finishes `run` with done and waits until the session has let go of it.
    void finish(ScriptedRun& run) {
        run.continuation.yield(event(run.request.id, AgentEvent::Kind::done));
        run.continuation.finish();
        auto done = nextEvent();
        ASSERT_TRUE(done);
        EXPECT_EQ(done->event, AgentEvent::Kind::done);
        EXPECT_TRUE(waitUntil([&] { return runningIds().empty(); }));
    }

    AgentPairing::Key key = [] {
        AgentPairing::Key k{};
        auto random = korvel::test::randomKey();
        std::copy(random.begin(), random.end(), k.begin());
        return k;
    }();
    platform::SerialQueue serverQueue{"AgentKit.Server", korvel::test::sharedRuntime()};
    bool registerARP = true;  // set by fixtures before SetUp
    std::shared_ptr<ScriptedRunner> traceRunner =
        std::make_shared<ScriptedRunner>(TracerouteRunner::statusTarget);
    std::shared_ptr<ScriptedRunner> arpRunner =
        std::make_shared<ScriptedRunner>(ARPRunner::statusTarget);

    std::shared_ptr<ScriptedRunner> pingRunner =
        std::make_shared<ScriptedRunner>([](const AgentRequest& request) { return request.host; });
    std::shared_ptr<ToolkitSwitch> toolkit = std::make_shared<ToolkitSwitch>(false);

    // The session's table: the scripted runners (ping as a toolkit kind), or only the trace
    // runner.
    std::shared_ptr<const RequestRegistry> requests(bool withARP = true) {
        RequestRegistry table;
        table.add(AgentRequest::Command::trace, traceRunner);
        if (withARP) {
            table.add(AgentRequest::Command::arp, arpRunner);
            table.add(AgentRequest::Command::ping, pingRunner, RequestAccess::toolkit);
        }
        return std::make_shared<const RequestRegistry>(std::move(table));
    }
    ListenerRecorder listener{AgentTLS::parameters(key)};
    std::shared_ptr<Session> session;
    Inbox<std::string> targets;
    std::atomic<int> closes{0};
    std::unique_ptr<ConnectionRecorder> client;
    std::size_t cursor = 0;
};

TEST_F(SessionTest, AnswersHelloWhateverThePacketsLookLike) {
    struct Case {
        const char* name;
        std::vector<std::string> pieces;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"two requests in one packet",
         {"{\"cmd\":\"hello\",\"id\":\"a\"}\n{\"cmd\":\"hello\",\"id\":\"b\"}\n"},
         {"a", "b"}},
        {"a request split across packets", {"{\"cmd\":\"hel", "lo\",\"id\":\"c\"}", "\n"}, {"c"}},
        {"CR LF", {"{\"id\":\"d\",\"cmd\":\"hello\"}\r\n"}, {"d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& piece : c.pieces) sendPiece(piece);
        for (const auto& id : c.ids) {
            auto hello = nextEvent();
            ASSERT_TRUE(hello);
            EXPECT_EQ(hello->id, id);
            EXPECT_EQ(hello->event, AgentEvent::Kind::hello);
            EXPECT_EQ(hello->name, kAgentName);
            EXPECT_EQ(hello->version, 1);
            EXPECT_EQ(hello->system, platform::SystemInfo::versionText());
        }
    }
    EXPECT_EQ(closes.load(), 0);
}

TEST_F(SessionTest, ASecondMeasurementGetsTheBusyErrorWhileTheFirstContinues) {
    sendPiece(R"({"cmd":"trace","id":"1","host":"192.0.2.7"})"
              "\n");
    sendPiece(R"({"cmd":"trace","id":"2","host":"192.0.2.8"})"
              "\n");
    sendPiece(R"({"cmd":"arp","id":"3","network":"192.0.2.0/24"})"
              "\n");
    auto run = traceRunner->nextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->request.id, "1");

    for (const char* id : {"2", "3"}) {
        auto busy = nextEvent();
        ASSERT_TRUE(busy);
        EXPECT_EQ(busy->id, id);
        EXPECT_EQ(busy->event, AgentEvent::Kind::error);
        EXPECT_EQ(busy->message, "Der Agent führt gerade eine andere Messung aus.");
    }
    auto hop = hopEvent("1", 1);
    run->continuation.yield(hop);
    EXPECT_EQ(nextEvent(), hop);
    EXPECT_FALSE(run->ended());
    finish(*run);

    EXPECT_EQ(traceRunner->runCount(), 1);
    EXPECT_EQ(arpRunner->runCount(), 0);
    EXPECT_EQ(targets.pop(), "192.0.2.7");
    EXPECT_EQ(targets.size(), 0u) << "a refused request reported its target";

    // Once the finished trace is gone, the next one is accepted.
    sendPiece(R"({"cmd":"trace","id":"4","host":"192.0.2.9"})"
              "\n");
    auto next = traceRunner->nextRun();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->request.id, "4");
}

TEST_F(SessionTest, HelloIsAnsweredBetweenTheEventsOfARunningTrace) {
    sendPiece(R"({"cmd":"trace","id":"t","host":"192.0.2.7"})"
              "\n");
    auto run = traceRunner->nextRun();
    ASSERT_TRUE(run);
    run->continuation.yield(hopEvent("t", 1));
    EXPECT_EQ(nextEvent(), hopEvent("t", 1));

    sendPiece(R"({"cmd":"hello","id":"h"})"
              "\n");
    auto hello = nextEvent();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->id, "h");
    EXPECT_EQ(hello->event, AgentEvent::Kind::hello);

    run->continuation.yield(hopEvent("t", 2));
    EXPECT_EQ(nextEvent(), hopEvent("t", 2));
    finish(*run);
}

TEST_F(SessionTest, CancelStopsForwardingAtOnceAndSendsNothing) {
    sendPiece(R"({"cmd":"trace","id":"t","host":"192.0.2.7"})"
              "\n");
    auto run = traceRunner->nextRun();
    ASSERT_TRUE(run);
    run->continuation.yield(hopEvent("t", 1));
    EXPECT_EQ(nextEvent(), hopEvent("t", 1));

    sendPiece(R"({"cmd":"cancel","id":"t"})"
              "\n");
    ASSERT_TRUE(waitUntil([&] { return run->ended(); }));
    EXPECT_TRUE(run->endedByConsumer);
    EXPECT_FALSE(run->continuation.yield(event("t", AgentEvent::Kind::done)));
    expectNothingMoreThenHello("after-cancel");

    // Cancelling an id that runs nothing is ignored, and the connection is free again.
    sendPiece(R"({"cmd":"cancel","id":"nothing"})"
              "\n");
    sendPiece(R"({"cmd":"arp","id":"a"})"
              "\n");
    auto arp = arpRunner->nextRun();
    ASSERT_TRUE(arp);
    EXPECT_EQ(arp->request.id, "a");
    finish(*arp);
}

TEST_F(SessionTest, ReusingTheIdOfACancelledRequestKeepsTheNewMeasurementCancellable) {
    sendPiece(R"({"cmd":"trace","id":"same","host":"192.0.2.7"})"
              "\n");
    auto first = traceRunner->nextRun();
    ASSERT_TRUE(first);
    // Both lines in one packet: the new task is registered before the old one has wound down.
    sendPiece(R"({"cmd":"cancel","id":"same"})"
              "\n"
              R"({"cmd":"trace","id":"same","host":"192.0.2.8"})"
              "\n");
    auto second = traceRunner->nextRun();
    ASSERT_TRUE(second);
    ASSERT_TRUE(waitUntil([&] { return first->ended(); }));

    // The old task's end must not have removed the new measurement.
    sendPiece(R"({"cmd":"trace","id":"other","host":"192.0.2.9"})"
              "\n");
    auto busy = nextEvent();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->id, "other");
    EXPECT_EQ(busy->event, AgentEvent::Kind::error);
    sendPiece(R"({"cmd":"cancel","id":"same"})"
              "\n");
    EXPECT_TRUE(waitUntil([&] { return second->ended(); }));
    EXPECT_TRUE(second->endedByConsumer);
}

TEST_F(SessionTest, OnTargetGetsTheValidatedTraceTargetOrTheNetworkText) {
    struct Case {
        const char* request;
        ScriptedRunner* runner;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {R"({"cmd":"trace","id":"1","host":"192.0.2.7"})", traceRunner.get(), "192.0.2.7"},
        {R"({"cmd":"trace","id":"2","host":"https://[2001:db8::1]:443/x"})", traceRunner.get(),
         "2001:db8::1"},
        {R"({"cmd":"trace","id":"3","host":"not a host!"})", traceRunner.get(), std::nullopt},
        {R"({"cmd":"arp","id":"4","network":"192.168.7.0/24"})", arpRunner.get(), "192.168.7.0/24"},
        {R"({"cmd":"arp","id":"5"})", arpRunner.get(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        sendPiece(std::string(c.request) + "\n");
        // The runner is asked after onTarget, on the same queue turn.
        auto run = c.runner->nextRun();
        ASSERT_TRUE(run) << "the runner was not started";
        EXPECT_EQ(targets.pop(std::chrono::milliseconds(0)), c.target);
        finish(*run);
    }
}

TEST_F(SessionTest, AMeasurementThatBreaksOffEndsWithOurErrorAndFreesTheConnection) {
    // A stream that fails (its producer threw) and one that ends without done or error: the
    // client gets an error for the request either way, never silence.
    testing::internal::CaptureStderr();
    for (bool withError : {true, false}) {
        sendPiece(R"({"cmd":"arp","id":"a","network":"198.18.0.0/24"})"
                  "\n");
        auto run = arpRunner->nextRun();
        ASSERT_TRUE(run);
        run->continuation.yield(event("a", AgentEvent::Kind::arp));
        EXPECT_EQ(nextEvent(), event("a", AgentEvent::Kind::arp));
        run->continuation.finish(
            withError ? std::make_exception_ptr(std::logic_error("sweep broken")) : nullptr);
        auto last = nextEvent();
        ASSERT_TRUE(last);
        auto broken = event("a", AgentEvent::Kind::error);
        broken.message = std::string(Session::brokenMessage);
        EXPECT_EQ(*last, broken);
        EXPECT_TRUE(waitUntil([&] { return runningIds().empty(); }));
    }
    EXPECT_NE(testing::internal::GetCapturedStderr().find("sweep broken"), std::string::npos);
    expectNothingMoreThenHello("after-broken");
}

TEST_F(SessionTest, UndecodableLinesAreIgnoredAndTheConnectionStaysUsable) {
    sendPiece("not json\n");
    sendPiece("{\"cmd\":\"launch\",\"id\":\"x\"}\n{\"id\":\"no command\"}\n[1,2]\n");
    expectNothingMoreThenHello("still-here");
    EXPECT_EQ(closes.load(), 0);
    EXPECT_EQ(traceRunner->runCount() + arpRunner->runCount(), 0);
}

// The owner's switch is read for every hello and every request: no reconnect, no restart.
TEST_F(SessionTest, ToolkitKindsAreListedAndRunOnlyWhileTheOwnerAllowsThem) {
    auto hello = [&](const std::string& id) {
        sendPiece(R"({"cmd":"hello","id":")" + id + "\"}\n");
        auto answer = nextEvent();
        EXPECT_TRUE(answer && answer->event == AgentEvent::Kind::hello);
        return answer ? answer->requests : std::nullopt;
    };
    const std::vector<std::string> basic{"trace", "arp"};
    const std::vector<std::string> all{"trace", "arp", "ping"};
    EXPECT_EQ(hello("h1"), basic);

    sendPiece(R"({"cmd":"ping","id":"p1","host":"192.0.2.7"})"
              "\n");
    auto refused = nextEvent();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->id, "p1");
    EXPECT_EQ(refused->event, AgentEvent::Kind::error);
    EXPECT_EQ(refused->message, "Der Besitzer dieses Agenten hat weitere Messungen nicht erlaubt.");
    EXPECT_EQ(pingRunner->runCount(), 0);
    EXPECT_EQ(targets.size(), 0u) << "a refused kind reported its target";
    EXPECT_TRUE(runningIds().empty());

    toolkit->set(true);
    EXPECT_EQ(hello("h2"), all);
    sendPiece(R"({"cmd":"ping","id":"p2","host":"192.0.2.8"})"
              "\n");
    auto run = pingRunner->nextRun();
    ASSERT_TRUE(run);
    EXPECT_EQ(run->request.host, "192.0.2.8");
    EXPECT_EQ(targets.pop(), "192.0.2.8");

    // The busy rule holds for a toolkit kind like for every other.
    sendPiece(R"({"cmd":"trace","id":"t1","host":"192.0.2.9"})"
              "\n");
    auto busy = nextEvent();
    ASSERT_TRUE(busy);
    EXPECT_EQ(busy->id, "t1");
    EXPECT_EQ(busy->message, "Der Agent führt gerade eine andere Messung aus.");

    // Forbidding it again keeps the running measurement (it was allowed when it started) and
    // refuses the next one.
    toolkit->set(false);
    finish(*run);
    EXPECT_EQ(hello("h3"), basic);
    sendPiece(R"({"cmd":"ping","id":"p3","host":"192.0.2.7"})"
              "\n");
    auto again = nextEvent();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->event, AgentEvent::Kind::error);
    EXPECT_EQ(pingRunner->runCount(), 1);

    // Trace and arp never depend on the switch.
    sendPiece(R"({"cmd":"trace","id":"t2","host":"192.0.2.9"})"
              "\n");
    auto trace = traceRunner->nextRun();
    ASSERT_TRUE(trace);
    finish(*trace);
    EXPECT_EQ(closes.load(), 0);
}

// A session whose table holds only the trace runner.
class TraceOnlySessionTest : public SessionTest {
  protected:
    TraceOnlySessionTest() { registerARP = false; }
};

TEST_F(TraceOnlySessionTest, AKindWithoutARunnerIsIgnoredAndLeavesTheConnectionFree) {
    sendPiece(R"({"cmd":"arp","id":"a","network":"192.168.7.0/24"})"
              "\n");
    expectNothingMoreThenHello("after-arp");
    EXPECT_EQ(arpRunner->runCount(), 0);
    EXPECT_EQ(targets.size(), 0u);
    EXPECT_TRUE(runningIds().empty());

    sendPiece(R"({"cmd":"trace","id":"t","host":"192.0.2.7"})"
              "\n");
    auto run = traceRunner->nextRun();
    ASSERT_TRUE(run);
    finish(*run);
    EXPECT_EQ(closes.load(), 0);
}

TEST_F(SessionTest, AnUnterminatedLineBeyondTheLimitClosesTheConnectionWithoutAnEvent) {
    sendPiece(std::string(65537, 'x'));
    ASSERT_TRUE(client->waitForReceiveEnd());
    EXPECT_EQ(client->received(), "");
    EXPECT_TRUE(waitUntil([&] { return closes.load() == 1; }));
}

TEST_F(SessionTest, ThePeerClosingTheConnectionEndsTheRunnersStream) {
    sendPiece(R"({"cmd":"trace","id":"t","host":"192.0.2.7"})"
              "\n");
    auto run = traceRunner->nextRun();
    ASSERT_TRUE(run);
    client->connection().cancel();
    ASSERT_TRUE(waitUntil([&] { return run->ended(); }));
    EXPECT_TRUE(run->endedByConsumer);
    EXPECT_TRUE(waitUntil([&] { return closes.load() == 1; }));
    serverQueue.sync([] {});
    EXPECT_EQ(closes.load(), 1);
}

TEST_F(SessionTest, DroppingTheSessionEndsItsMeasurementAndItsConnection) {
    sendPiece(R"({"cmd":"trace","id":"t","host":"192.0.2.7"})"
              "\n");
    auto run = traceRunner->nextRun();
    ASSERT_TRUE(run);
    serverQueue.sync([&] { session.reset(); });
    ASSERT_TRUE(waitUntil([&] { return run->ended(); }));
    EXPECT_TRUE(client->waitForReceiveEnd());
    // The late events of the dropped session go nowhere.
    run->continuation.yield(hopEvent("t", 1));
    EXPECT_EQ(client->received(), "");
}

}  // namespace
