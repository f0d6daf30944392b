// SPDX-License-Identifier: Apache-2.0
// The agent's own server and registry with the toolkit allowed, over real TLS on loopback, with
// real scans: a scan cancelled half-way frees the connection at once, and a second request while
// one runs gets the busy error.
#include "AgentKit/client/AgentConnection.h"
#include "AgentKit/registry/AgentRequests.h"
#include "AgentKit/server/AgentServer.h"
#include "support/EventCollector.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/AgentClientTesting.h"
#include "support/fakes/LoopbackServices.h"
#include "support/fakes/SilentPort.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvel {
namespace {

struct ToolkitAgent {
    std::shared_ptr<ToolkitSwitch> toolkit = std::make_shared<ToolkitSwitch>(true);
    std::shared_ptr<AgentServer> server;
    std::uint16_t port = 0;

    ToolkitAgent() {
        auto ports = std::make_shared<test::Inbox<std::uint16_t>>();
        AgentServer::Options options;
        options.requests = agentRequests(test::sharedRuntime());
        options.toolkit = toolkit;
        options.preferredPort = 0;
        options.advertise = false;
        server = AgentServer::create(test::sharedRuntime(), "Werkstatt", test::kAgentCode,
                                     std::move(options), [ports](const AgentServer::Status& s) {
                                         if (s.isRunning && s.port) ports->push(*s.port);
                                     });
        server->start();
        port = ports->pop(std::chrono::seconds(20)).value_or(0);
        EXPECT_NE(port, 0);
    }
    ~ToolkitAgent() {
        server->stop();
        server->port();  // runs after the stop on the server's queue
    }
    std::shared_ptr<AgentConnection> connect() {
        return AgentConnection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", port),
                                       test::kAgentCode, test::sharedRuntime());
    }
};

AgentRequest scanRequest(const std::string& id, const std::string& ports) {
    return {.id = id,
            .cmd = AgentRequest::Command::scan,
            .host = "127.0.0.1",
            .timeout = 5,
            .ports = ports,
            .concurrency = 1,
            .banners = false,
            .all = true};
}

TEST(ToolkitServer, ACancelledScanFreesTheConnectionAndABusyOneRefusesTheNext) {
    ToolkitAgent agent;
    auto connection = agent.connect();
    ASSERT_FALSE(test::readiness(*connection));
    // The silent port holds the first scan for its whole time-out (5 s).
    test::SilentPort silent;
    test::ClosedPort closed;

    test::EventCollector<AgentEvent> first(
        connection->request(scanRequest("s1", std::to_string(silent.port()))));
    ASSERT_TRUE(first.waitForCount(1));
    EXPECT_EQ(first.values().front().event, AgentEvent::Kind::target);

    // While it waits at the silent port, a second measurement is refused.
    test::StreamReader busy(connection->request(
        {.id = "p1", .cmd = AgentRequest::Command::ping, .host = "127.0.0.1", .count = 1}));
    auto refused = busy.nextEvent();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->event, AgentEvent::Kind::error);
    EXPECT_EQ(refused->message, "Der Agent führt gerade eine andere Messung aus.");
    EXPECT_FALSE(busy.end());

    // Cancelled half-way: the next scan runs at once instead of meeting the busy error for the
    // rest of the first one's time-out, and ends with its own figures.
    first.cancel();
    ASSERT_TRUE(first.waitForEnd());
    test::StreamReader second(
        connection->request(scanRequest("s2", std::to_string(closed.port()))));
    std::vector<AgentEvent> events;
    while (auto event = second.nextEvent()) {
        events.push_back(*event);
        if (event->event == AgentEvent::Kind::done || event->event == AgentEvent::Kind::error)
            break;
    }
    EXPECT_FALSE(second.end());
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().event, AgentEvent::Kind::target);
    EXPECT_EQ(events.back().event, AgentEvent::Kind::done);
    ASSERT_TRUE(events[1].port);
    EXPECT_EQ(events[1].port->state, "refused");
    auto summary = events[events.size() - 2];
    ASSERT_TRUE(summary.scan);
    EXPECT_EQ(summary.scan->closed, 1);
    for (const auto& event : events) EXPECT_EQ(event.id, "s2");
}

}  // namespace
}  // namespace korvel
