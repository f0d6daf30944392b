// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/AgentHost.h"

#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentErrorException.h"
#include "platform/runtime/SerialQueue.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/FakeHostEnvironment.h"

#include <gtest/gtest.h>

#include <map>

using namespace korvel;

namespace {

// A server that records what the host asks of it and reports what the test says.
struct FakeServer : AgentServer {
    // The name and code the host passed to makeServer, kept so that tests can compare them.
    std::string serverName, code;
    // The host's own callback. Tests call it directly to play a status report, also for a server
    // that was already stopped.
    std::function<void(const Status&)> onChange;
    int starts = 0, stops = 0;
    bool failStart = false;

    void start() override {
        // Counted before the throw, so a failed attempt shows up in `starts` too.
        ++starts;
        if (failStart) throw std::runtime_error("Adresse wird bereits verwendet");
    }
    // Stopping reports nothing by itself; a test that wants a late report sends it through
    // onChange.
    void stop() override { ++stops; }
    std::optional<std::uint16_t> port() override { return std::nullopt; }
    const std::string& name() const override { return serverName; }
};

// The host's surroundings, all in memory; the "main thread" is a serial queue the test drains.
struct World : korvel::test::FakeHostEnvironment {
    // In order of creation, so index 1 is the first replacement. Sharing ownership keeps a server
    // open to inspection after the host has let go of it.
    std::vector<std::shared_ptr<FakeServer>> servers;
    bool failNextStart = false;
    korvel::platform::SerialQueue main{"test.main", korvel::test::sharedRuntime()};

    // Both closures capture `this`, so a World has to stay in place and outlive the hosts made
    // from it; the tests declare it first.
    World() {
        postToMain = [this](std::function<void()> work) { main.post(std::move(work)); };
        makeServer = [this](const std::string& name, const std::string& code,
                            std::function<void(const AgentServer::Status&)> onChange) {
            // Thrown before anything is recorded, so `servers` holds only servers whose code
            // yields a key.
            if (!AgentPairing::key(code)) throw AgentErrorException(AgentError::invalidCode());
            auto server = std::make_shared<FakeServer>();
            server->serverName = name;
            server->code = code;
            server->onChange = std::move(onChange);
            // Copied when the server is made. The flag is not reset here, so later servers fail as
            // well for as long as it is set.
            server->failStart = failNextStart;
            servers.push_back(server);
            return server;
        };
    }

    // Runs everything posted to the main queue so far.
    void drainMain() {
        // The queue runs its work in order, so once this empty closure has run, everything posted
        // before it has run too.
        main.sync([] {});
    }
};

// Four alphabet characters, "-", four, "-", four.
bool isDisplayForm(const std::string& code) {
    if (code.size() != 14) return false;
    for (size_t i = 0; i < code.size(); ++i) {
        bool dash = i == 4 || i == 9;
        // Fails both ways: a dash outside positions 4 and 9, and another character at one of them.
        if (dash != (code[i] == '-')) return false;
        if (!dash && AgentPairing::alphabet.find(code[i]) == std::string_view::npos) return false;
    }
    return true;
}

TEST(AgentHost, FirstStartStoresANewCodeAndStartsTheServer) {
    World world;
    AgentHost host(world.environment());
    EXPECT_TRUE(isDisplayForm(host.code())) << host.code();
    // The key is "own:" plus the host's name; at() throws if nothing was stored under it.
    EXPECT_EQ(world.secrets.at("own:Werkstatt"), host.code());
    EXPECT_TRUE(host.isEnabled());
    ASSERT_EQ(world.servers.size(), 1u);
    EXPECT_EQ(world.servers[0]->starts, 1);
    EXPECT_EQ(world.servers[0]->serverName, "Werkstatt");
    EXPECT_EQ(host.server(), world.servers[0]);
    // The server was started but has reported nothing, and starting alone does not change the
    // status.
    EXPECT_EQ(host.status(), AgentServer::Status{});
}

TEST(AgentHost, StoredCodeIsKeptAsStoredUnlessInvalid) {
    struct Case {
        std::string stored;
        bool kept;
    };
    // A valid code is kept literally, without dashes or in lower case, and is not rewritten to the
    // display form. The third code differs from the first two in its last character, apart from
    // case and dashes, and is replaced, as is an empty one.
    for (const auto& c : {Case{"5A4S0B1CC9VF", true}, Case{"5a4s-0b1c-c9vf", true},
                          Case{"5A4S-0B1C-C9VU", false}, Case{"", false}}) {
        World world;
        world.secrets["own:Werkstatt"] = c.stored;
        AgentHost host(world.environment());
        if (c.kept) {
            EXPECT_EQ(host.code(), c.stored);
        } else {
            EXPECT_TRUE(isDisplayForm(host.code())) << c.stored;
            EXPECT_EQ(world.secrets["own:Werkstatt"], host.code()) << "the replacement is stored";
        }
    }
}

TEST(AgentHost, DisabledHostStartsNoServerAndTogglingPersistsAndRestarts) {
    World world;
    // Set before the host is made, because its constructor reads the setting and would start a
    // server.
    world.enabledSetting = false;
    AgentHost host(world.environment());
    EXPECT_FALSE(host.isEnabled());
    EXPECT_TRUE(world.servers.empty());

    std::vector<AgentHost::Property> changes;
    host.observe([&](AgentHost::Property p) { changes.push_back(p); });
    host.setEnabled(false);  // same value: nothing at all
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(world.enabledWrites, 0);

    host.setEnabled(true);
    EXPECT_EQ(world.enabledSetting, true);
    ASSERT_EQ(world.servers.size(), 1u);
    host.setEnabled(false);
    EXPECT_EQ(world.servers[0]->stops, 1);
    // The host lets go of a stopped server, so switching on again has to make a second one.
    EXPECT_EQ(host.server(), nullptr);
    host.setEnabled(true);
    ASSERT_EQ(world.servers.size(), 2u) << "turning it on again makes a new server";
}

// Off unless the owner said otherwise; a change is kept, reaches the servers' switch at once and
// needs no restart (the clients stay connected).
TEST(AgentHost, TheToolkitIsOffByDefaultAndItsSwitchIsKeptAndAppliedWithoutARestart) {
    World world;
    AgentHost host(world.environment());
    EXPECT_FALSE(host.toolkitAllowed());
    EXPECT_FALSE(world.toolkit->isAllowed());
    std::vector<AgentHost::Property> changes;
    host.observe([&](AgentHost::Property p) { changes.push_back(p); });

    host.setToolkitAllowed(false);  // same value: nothing at all
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(world.toolkitWrites, 0);

    host.setToolkitAllowed(true);
    EXPECT_TRUE(host.toolkitAllowed());
    // The switch object belongs to the surroundings, not to one server, which is how a change
    // takes effect without a restart.
    EXPECT_TRUE(world.toolkit->isAllowed());
    EXPECT_EQ(world.toolkitSetting, true);
    EXPECT_EQ(changes, std::vector<AgentHost::Property>{AgentHost::Property::toolkitAllowed});
    ASSERT_EQ(world.servers.size(), 1u) << "switching the toolkit restarted the server";
    EXPECT_EQ(world.servers[0]->stops, 0);

    // The next start reads the kept setting.
    AgentHost again(world.environment());
    // Made from the same World with no call to its setter, so the value can only come from the
    // kept setting.
    EXPECT_TRUE(again.toolkitAllowed());
    again.setToolkitAllowed(false);
    EXPECT_FALSE(world.toolkit->isAllowed());
    EXPECT_EQ(world.toolkitSetting, false);
}

TEST(AgentHost, ReportsOfAReplacedServerNeverOverwriteTheCurrentStatus) {
    World world;
    AgentHost host(world.environment());
    // A copy of the pointer, so the replaced server can still send a report after the restart.
    auto old = world.servers.at(0);
    old->onChange({.isRunning = true, .port = 5033});
    world.drainMain();
    EXPECT_EQ(host.status().port, 5033);

    host.restart();
    auto current = world.servers.at(1);
    EXPECT_EQ(old->stops, 1);
    EXPECT_EQ(host.status(), AgentServer::Status{}) << "a restart begins from the initial status";
    // The old server reports last on purpose. A host that simply took the newest report would end
    // up with port 5033 and the error "late".
    current->onChange({.isRunning = true, .port = 40000});
    old->onChange(
        {.isRunning = false, .port = 5033, .error = "late"});  // the old listener's cancellation
    world.drainMain();
    EXPECT_EQ(host.status(), (AgentServer::Status{.isRunning = true, .port = 40000}));
}

TEST(AgentHost, ObserversHearOnlyRealChanges) {
    World world;
    AgentHost host(world.environment());
    std::vector<AgentHost::Property> changes;
    host.observe([&](AgentHost::Property p) { changes.push_back(p); });
    auto server = world.servers.at(0);
    server->onChange({.isRunning = true, .port = 5033});
    // The same status again: it is delivered to the host, but observers must hear of one change,
    // not two.
    server->onChange({.isRunning = true, .port = 5033});
    world.drainMain();
    EXPECT_EQ(changes, std::vector<AgentHost::Property>{AgentHost::Property::status});
}

TEST(AgentHost, RegeneratingTheCodeStoresItAndReplacesARunningServer) {
    World world;
    AgentHost host(world.environment());
    auto before = host.code();
    host.regenerateCode();
    EXPECT_NE(host.code(), before);
    EXPECT_EQ(world.secrets["own:Werkstatt"], host.code());
    ASSERT_EQ(world.servers.size(), 2u);
    EXPECT_EQ(world.servers[0]->stops, 1);
    // The new server must be made with the new code; restarting before the code is replaced would
    // leave the old one valid.
    EXPECT_EQ(world.servers[1]->code, host.code());

    host.setEnabled(false);
    host.regenerateCode();
    EXPECT_EQ(world.servers.size(), 2u) << "while disabled the code is only stored";
}

TEST(AgentHost, FailedStartShowsTheErrorAndLeavesNoServer) {
    World world;
    // Set first because the host starts its server while it is being constructed.
    world.failNextStart = true;
    AgentHost host(world.environment());
    EXPECT_EQ(host.server(), nullptr);
    // The text is the message of the exception thrown by start(), which must not escape the host's
    // constructor.
    EXPECT_EQ(host.status().error, "Adresse wird bereits verwendet");
    EXPECT_FALSE(host.status().isRunning);
}

TEST(AgentHost, LoginItemFailureRevertsOnceAndKeepsTheError) {
    struct Case {
        std::vector<std::optional<std::string>> results;
        std::vector<bool> expectedCalls;
        bool expectedValue;
        std::optional<std::string> expectedError;
    };
    // Each login call takes the next result, and a missing one means success. In the second row
    // switching on fails and the revert succeeds, so the first error stays. In the third the
    // revert fails too: its error replaces the first, the value is still false, and no third call
    // follows.
    Case cases[] = {
        {{}, {true}, true, std::nullopt},
        {{"kein Zugriff"}, {true, false}, false, "kein Zugriff"},
        {{"kein Zugriff", "immer noch nicht"}, {true, false}, false, "immer noch nicht"},
    };
    for (auto& c : cases) {
        World world;
        world.loginResults = c.results;
        AgentHost host(world.environment());
        host.setLaunchesAtLogin(true);
        EXPECT_EQ(world.loginCalls, c.expectedCalls);
        EXPECT_EQ(host.launchesAtLogin(), c.expectedValue);
        EXPECT_EQ(host.loginError(), c.expectedError);
    }
    World world;
    world.loginResults = {std::string("kein Zugriff")};
    AgentHost host(world.environment());
    host.setLaunchesAtLogin(true);
    // The first call failed and went back to false, so this one is a real change again; the
    // results are used up and it succeeds.
    host.setLaunchesAtLogin(true);
    EXPECT_EQ(host.loginError(), "kein Zugriff") << "a later success does not clear the error";
    EXPECT_TRUE(host.launchesAtLogin());
}

}  // namespace
