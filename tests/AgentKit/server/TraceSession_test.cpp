// SPDX-License-Identifier: Apache-2.0
// Traces with the real traceroute through a request session over a TLS-PSK loopback connection,
// as a client sees them; and the end of the traceroute child when a client cancels or leaves.
#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/server/AgentTLS.h"
#include "AgentKit/server/Session.h"
#include "AgentKit/trace/TracerouteRunner.h"

#include "support/Processes.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/TraceEvents.h"
#include "support/Wait.h"
#include "support/fakes/NetworkRecorders.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

namespace {

using namespace korvel;
using namespace korvel::test;
using Kind = AgentEvent::Kind;
using Clock = std::chrono::steady_clock;

// The router drops everything for 198.18.5.0/24 without a word (a blackhole route), so a trace
// there waits on every hop behind the router, however often it is repeated.
constexpr const char* kSilentV4 = "198.18.5.1";

std::vector<pid_t> tracerouteChildren() {
    std::vector<pid_t> pids;
    for (const auto& child : childProcesses()) {
        if (child.name.rfind("traceroute", 0) == 0) pids.push_back(child.pid);
    }
    return pids;
}

// An agent session with the real traceroute runner on one end of a TLS-PSK connection over
// loopback, and the client on the other.
class TraceSession {
  public:
    TraceSession() {
        auto connection = connectOverLoopback(listener, AgentTLS::parameters(key));
        EXPECT_TRUE(connection.client && connection.accepted);
        client = std::move(connection.client);
        auto accepted = connection.accepted;
        serverQueue.sync([&] {
            RequestRegistry requests;
            requests.add(AgentRequest::Command::trace,
                         std::make_shared<TracerouteRunner>(korvel::test::sharedRuntime()));
            session = Session::create(
                accepted,
                std::make_shared<const Session::Identity>(
                    Session::Identity{"Trace-Test", "Linux (Test)"}),
                std::make_shared<const RequestRegistry>(std::move(requests)), serverQueue,
                [](const std::string&) {}, [this](Session&) { ++closes; });
            session->start();
        });
        EXPECT_TRUE(client->waitForState(platform::ConnectionState::Kind::ready));
    }
    ~TraceSession() {
        client.reset();
        serverQueue.sync([&] { session.reset(); });
    }

    void send(const std::string& line) { client->send(line + "\n"); }

    // The events received so far, decoded.
    std::vector<AgentEvent> received() const {
        std::vector<AgentEvent> events;
        auto text = client->received();
        std::size_t start = 0;
        for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
            auto event = AgentCoding::decode<AgentEvent>(text.substr(start, end - start));
            EXPECT_TRUE(event) << "undecodable line: " << text.substr(start, end - start);
            if (event) events.push_back(*event);
            start = end + 1;
        }
        return events;
    }

    // Waits until the request `id` has its final event; returns the events of that request.
    std::vector<AgentEvent> finalEventsOf(const std::string& id,
                                          std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::vector<AgentEvent> mine;
        waitUntil(
            [&] {
                mine.clear();
                for (auto& e : received()) {
                    if (e.id == id) mine.push_back(e);
                }
                return !mine.empty() &&
                       (mine.back().event == Kind::done || mine.back().event == Kind::error);
            },
            timeout);
        return mine;
    }

    AgentPairing::Key key = *AgentPairing::key(AgentPairing::generate());
    platform::SerialQueue serverQueue{"AgentKit.Server", korvel::test::sharedRuntime()};
    ListenerRecorder listener{AgentTLS::parameters(key)};
    std::shared_ptr<Session> session;
    std::unique_ptr<ConnectionRecorder> client;
    std::atomic<int> closes{0};
};

TEST(TraceSession, LoopbackTracesReachTheClientAsTargetHopsAndDone) {
    const char* mode = isRoot() ? "icmp" : "udp";  // ICMP probes need raw sockets here
    TraceSession agent;
    int n = 0;
    for (std::string host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const std::string id = "t" + std::to_string(++n);
        agent.send(R"({"cmd":"trace","id":")" + id + R"(","host":")" + host + R"(","mode":")" +
                   mode + "\"}");
        auto events = agent.finalEventsOf(id);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(described(events, Kind::target),
                  std::vector<std::string>{"target " + host + " " + host})
            << describe(events);
        auto hops = described(events, Kind::hop);
        ASSERT_EQ(hops.size(), 1u) << describe(events);
        EXPECT_EQ(hops.front().rfind("hop 1 " + host + "/", 0), 0u) << hops.front();
        EXPECT_EQ(describe(events.back()), "done");
    }
    EXPECT_TRUE(tracerouteChildren().empty());
    EXPECT_EQ(agent.closes.load(), 0);
}

// Inside the lab's client namespace, so that the probes towards the silent address stay in the
// lab; the agent and its client talk over that namespace's loopback.
TEST(TraceSession, CancelAndDisconnectEndTheTracerouteChild) {
    if (!isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    RoutedLab lab;
    lab.lab.ip(lab.router, {"route", "add", "blackhole", "198.18.5.0/24"});
    auto inside =
        runTestInNamespace(lab.client, "TraceSession.DISABLED_InsideLabCancelAndDisconnect");
    EXPECT_EQ(inside.exitCode, 0) << inside.output;
    EXPECT_NE(inside.output.find("[  PASSED  ] 1 test"), std::string::npos) << inside.output;
    for (auto at = inside.output.find("traceroute child gone"); at != std::string::npos;
         at = inside.output.find("traceroute child gone", at + 1)) {
        std::cout << inside.output.substr(at, inside.output.find('\n', at) - at) << "\n";
    }
}

// Starts a trace towards the silent address, waits for its first hop on the client's side, then
// ends it with `stop`; returns how long the traceroute child outlived the stop.
std::optional<Clock::duration> childLifetimeAfter(TraceSession& agent, const std::string& id,
                                                  const std::function<void()>& stop) {
    agent.send(R"({"cmd":"trace","id":")" + id + R"(","host":")" + kSilentV4 + "\"}");
    bool hop = waitUntil(
        [&] {
            for (auto& e : agent.received()) {
                if (e.id == id && e.event == Kind::hop) return true;
            }
            return false;
        },
        std::chrono::seconds(30));
    EXPECT_TRUE(hop) << describe(agent.received());
    auto children = tracerouteChildren();
    EXPECT_EQ(children.size(), 1u);
    if (!hop || children.size() != 1) return std::nullopt;
    const pid_t child = children.front();
    const auto stopped = Clock::now();
    stop();
    if (!waitUntil([&] { return !processExists(child); }, std::chrono::seconds(20)))
        return std::nullopt;
    return Clock::now() - stopped;
}

void report(const char* how, std::optional<Clock::duration> lifetime) {
    ASSERT_TRUE(lifetime) << how << ": the traceroute child did not end";
    std::cout << "traceroute child gone "
              << std::chrono::duration_cast<std::chrono::microseconds>(*lifetime).count() / 1000.0
              << " ms after " << how << "\n";
}

TEST(TraceSession, DISABLED_InsideLabCancelAndDisconnect) {
    ASSERT_TRUE(insideLab());
    {
        TraceSession agent;
        report("a cancel request", childLifetimeAfter(agent, "c1", [&] {
                   agent.send(R"({"cmd":"cancel","id":"c1"})");
               }));
        // The cancelled trace sends nothing more, not even its final event; the session stays.
        agent.send(R"({"cmd":"hello","id":"h"})");
        ASSERT_TRUE(waitUntil(
            [&] { return !agent.received().empty() && agent.received().back().id == "h"; }));
        for (const auto& e : agent.received()) {
            if (e.id != "c1") continue;
            EXPECT_TRUE(e.event == Kind::target || e.event == Kind::hop || e.event == Kind::name)
                << describe(e);
        }
        EXPECT_EQ(agent.closes.load(), 0);
    }
    {
        TraceSession agent;
        report("the client disconnected",
               childLifetimeAfter(agent, "d1", [&] { agent.client.reset(); }));
        EXPECT_TRUE(waitUntil([&] { return agent.closes.load() == 1; }));
    }
    EXPECT_TRUE(tracerouteChildren().empty());
}

}  // namespace
