// SPDX-License-Identifier: Apache-2.0
// The agent browser and a connection to a found agent, with a private avahi-daemon that sees
// only loopback.

#include "AgentKit/client/AgentBrowser.h"
#include "AgentKit/client/AgentConnection.h"
#include "AgentKit/server/AgentServer.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/AgentClientTesting.h"
#include "support/fakes/TestRequests.h"
#include "support/services/AvahiDaemon.h"

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;

namespace {

constexpr auto kDeadline = std::chrono::seconds(60);
using Agents = std::vector<AgentBrowser::Found>;

class AgentBrowserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (auto why = AvahiDaemon::unavailableReason()) GTEST_SKIP() << *why;
        daemon.emplace();
        // The callback holds its own shared pointer to the inbox, not the fixture, so a late
        // report still has somewhere to go.
        browser = std::make_unique<AgentBrowser>(
            korvel::test::sharedRuntime(),
            [updates = updates](const Agents& agents) { updates->push(agents); });
        browser->start();
    }
    void TearDown() override {
        // gtest calls TearDown after a skip in SetUp too, and then no browser has been made.
        if (browser) browser->cancel();
    }

    // Skips reported lists until one with exactly these names, in this order, arrives.
    std::optional<Agents> waitForNames(const std::vector<std::string>& names) {
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each pop gets just the time left, so skipped lists do not extend the wait: kDeadline
            // covers all of them together.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto agents = updates->pop(left);
            if (!agents) break;
            std::vector<std::string> seen;
            for (const auto& agent : *agents) seen.push_back(agent.name);
            // Whole lists are compared: an intermediate {"a"} does not match {"B", "a"} and is
            // used up, so later waits see only newer lists.
            if (seen == names) return agents;
        }
        return std::nullopt;
    }

    // Members are destroyed in reverse order, so the browser goes before the inbox and the daemon.
    std::optional<AvahiDaemon> daemon;
    std::shared_ptr<Inbox<Agents>> updates = std::make_shared<Inbox<Agents>>();
    std::unique_ptr<AgentBrowser> browser;
};

TEST_F(AgentBrowserTest, ListsAgentsSortedAndEmptiesWhenTheLastLeaves) {
    auto lower = daemon->publish("a", "_korvelagent._tcp", 6001);
    auto upper = daemon->publish("B", "_korvelagent._tcp", 6002);
    // A service of another type, which must not appear; the exact name lists below would not match
    // with it.
    auto other = daemon->publish("Drucker", "_ipp._tcp", 631);

    // Upper case sorts first because the order is by character code: 'B' is 66 and 'a' is 97.
    auto agents = waitForNames({"B", "a"});
    ASSERT_TRUE(agents);
    EXPECT_EQ((*agents)[0].endpoint,
              platform::NetworkEndpoint::service("B", "_korvelagent._tcp", "local"));
    EXPECT_FALSE((*agents)[0].isManual);
    ASSERT_EQ((*agents)[0].addresses.size(), 1u);
    EXPECT_EQ((*agents)[0].addresses[0], (platform::NetworkEndpoint::HostPort{"127.0.0.1", 6002}));

    upper.reset();
    EXPECT_TRUE(waitForNames({"a"}));
    lower.reset();
    EXPECT_TRUE(waitForNames({}));
}

TEST_F(AgentBrowserTest, FollowsADaemonRestart) {
    auto agent = daemon->publish("Werkstatt", "_korvelagent._tcp", 6001);
    ASSERT_TRUE(waitForNames({"Werkstatt"}));
    agent.reset();
    daemon->stopAvahi();
    // Waiting for the empty list uses up the old entry, so the next Werkstatt must come from the
    // new publication. Its port 6003 instead of 6001 confirms that.
    ASSERT_TRUE(waitForNames({}));
    daemon->startAvahi();
    agent = daemon->publish("Werkstatt", "_korvelagent._tcp", 6003);
    auto agents = waitForNames({"Werkstatt"});
    ASSERT_TRUE(agents);
    EXPECT_EQ((*agents)[0].addresses.at(0).port, 6003);
}

TEST_F(AgentBrowserTest, ConnectsToAFoundAgentThroughItsServiceEndpoint) {
    AgentServer::Options options;
    options.requests = korvel::test::finishedRequests();
    // Port 0 leaves the choice to the system, so the client has no fixed number to fall back on
    // and needs the advertisement to find the server.
    options.preferredPort = 0;
    auto server = AgentServer::create(korvel::test::sharedRuntime(), "Werkstatt am Hof", kAgentCode,
                                      std::move(options), [](const auto&) {});
    server->start();
    auto agents = waitForNames({"Werkstatt am Hof"});
    ASSERT_TRUE(agents);

    auto connection =
        AgentConnection::create((*agents)[0].endpoint, kAgentCode, korvel::test::sharedRuntime());
    auto hello = outcome(connection->hello());
    ASSERT_TRUE(std::holds_alternative<AgentEvent>(hello))
        << std::get<AgentError>(hello).description();
    EXPECT_EQ(std::get<AgentEvent>(hello).name, "Werkstatt am Hof");
    server->stop();

    // An instance that nobody advertises is not found.
    auto missing = AgentConnection::create(
        platform::NetworkEndpoint::service("Niemand", "_korvelagent._tcp", "local"), kAgentCode,
        korvel::test::sharedRuntime(), {.connectTimeout = std::chrono::seconds(2)});
    // The failure must say that the agent was not found rather than use the general time-out text,
    // although the short connectTimeout bounds the attempt.
    EXPECT_EQ(readiness(*missing), AgentError::connectionFailed("Der Agent wurde nicht gefunden."));
}

}  // namespace
