// SPDX-License-Identifier: Apache-2.0
// The host with the real agent server on loopback: what a user's clicks do to connected clients.
#include "agent_app/core/AgentHost.h"

#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/server/AgentTLS.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/FakeHostEnvironment.h"
#include "support/fakes/NetworkRecorders.h"
#include "support/fakes/TestRequests.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

using namespace korvel;
using korvel::test::ConnectionRecorder;
using platform::ConnectionState;

namespace {

// The host's surroundings with real servers; the test thread is the host's main thread and
// runs what the servers post to it.
struct Surroundings : test::FakeHostEnvironment {
    test::Inbox<std::function<void()>> main;
    std::mutex mutex;
    std::vector<std::weak_ptr<AgentServer>> servers;

    Surroundings() {
        postToMain = [this](std::function<void()> work) { main.push(std::move(work)); };
        makeServer = [this](const std::string& name, const std::string& code,
                            std::function<void(const AgentServer::Status&)> onChange) {
            AgentServer::Options options;
            options.requests = test::finishedRequests();
            options.preferredPort = 0;
            options.advertise = false;
            auto server = AgentServer::create(korvel::test::sharedRuntime(), name, code,
                                              std::move(options), std::move(onChange));
            std::lock_guard lock(mutex);
            servers.push_back(server);
            return server;
        };
    }
    // A stopped server still reports into `main` until it is gone.
    ~Surroundings() {
        test::waitUntil([this] { return allServersGone(); });
    }

    // Runs the main thread's work until `condition` holds (checked between closures).
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            if (auto work = main.pop(std::chrono::milliseconds(50))) (*work)();
        }
        return true;
    }

    bool allServersGone() {
        std::lock_guard lock(mutex);
        for (const auto& server : servers) {
            if (!server.expired()) return false;
        }
        return true;
    }
};

std::unique_ptr<ConnectionRecorder> connect(std::uint16_t port, const std::string& code) {
    auto recorder = std::make_unique<ConnectionRecorder>(platform::Connection::create(
        platform::NetworkEndpoint::hostPort("127.0.0.1", port),
        AgentTLS::parameters(*AgentPairing::key(code)), korvel::test::sharedRuntime()));
    recorder->start();
    return recorder;
}

TEST(AgentHostWithServer, NewCodeAndSwitchingOffDisconnectEveryClientAndTheOldCodeIsRefused) {
    Surroundings world;
    AgentHost host(world.environment());
    ASSERT_TRUE(world.runUntil([&] { return host.status().isRunning; }));
    auto oldCode = host.code();
    auto oldPort = *host.status().port;
    auto first = connect(oldPort, oldCode);
    auto second = connect(oldPort, oldCode);
    ASSERT_TRUE(world.runUntil([&] { return host.status().clientCount == 2; }));

    // Both stops are asked for back to back, each server dropped by the host right after.
    host.regenerateCode();
    host.setEnabled(false);
    EXPECT_TRUE(first->waitForReceiveEnd());
    EXPECT_TRUE(second->waitForReceiveEnd());
    EXPECT_TRUE(world.runUntil([&] { return world.allServersGone(); }));
    world.runUntil([] { return false; }, std::chrono::milliseconds(300));  // late reports
    EXPECT_EQ(host.status(), AgentServer::Status{}) << "switched off: the initial status";
    EXPECT_TRUE(connect(oldPort, oldCode)->waitForState(ConnectionState::Kind::failed))
        << "the old listener is closed";

    host.setEnabled(true);
    ASSERT_TRUE(world.runUntil([&] { return host.status().isRunning; }));
    auto port = *host.status().port;
    auto stale = connect(port, oldCode);
    stale->send("{\"cmd\":\"hello\",\"id\":\"1\"}\n");
    EXPECT_TRUE(stale->waitForState(ConnectionState::Kind::failed));
    EXPECT_EQ(stale->received(), "");
    auto paired = connect(port, host.code());
    paired->send("{\"cmd\":\"hello\",\"id\":\"2\"}\n");
    EXPECT_TRUE(paired->waitForReceived("\"event\":\"hello\""));
}

}  // namespace
