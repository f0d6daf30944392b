// SPDX-License-Identifier: Apache-2.0
// Subscriptions to the watch's changes: through the agent's own server and registry over real
// TLS on loopback (the toolkit switch, the busy rule, cancel), and the feed's own ends (nothing
// watched, the watch stopping, a client that does not read).
#include "AgentKit/watch/WatchFeed.h"

#include "AgentKit/client/AgentConnection.h"
#include "AgentKit/registry/AgentRequests.h"
#include "AgentKit/server/AgentServer.h"
#include "support/EventCollector.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/AgentClientTesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvel {
namespace {

using Kind = AgentEvent::Kind;

WatchPlan lanPlan() {
    return *makeWatchPlan({"198.18.16.0/24", "198.18.32.0/20"}, "1m");
}

WatchChange joinedChange(std::uint32_t lastByte) {
    return {.kind = WatchChange::Kind::joined,
            .network = "198.18.16.0/24",
            .ip = 0xC6121000u | lastByte,
            .mac = "02:4b:00:00:16:" + std::to_string(10 + lastByte)};
}

// How the server said its requests ended (AgentServer::Options::onRequestEnded).
struct RequestEnds {
    // Guards ends, which the server's callback appends to while the test polls it.
    std::mutex lock;
    std::vector<std::pair<AgentRequest::Command, RequestOutcome>> ends;

    // Returns a copy made under the lock, so the caller can compare it while further ends come in.
    std::vector<std::pair<AgentRequest::Command, RequestOutcome>> seen() {
        std::lock_guard guard(lock);
        return ends;
    }
};

// A running server with its own feed, toolkit switch (on at the start) and log of ended requests.
// The test changes feed and toolkit directly, and the server sees it because both sides hold the
// same objects.
struct WatchingAgent {
    std::shared_ptr<WatchFeed> feed = WatchFeed::create();
    std::shared_ptr<RequestEnds> ends = std::make_shared<RequestEnds>();
    std::shared_ptr<ToolkitSwitch> toolkit = std::make_shared<ToolkitSwitch>(true);
    std::shared_ptr<AgentServer> server;
    // Stays 0 until the server has reported its port; connect needs it set.
    std::uint16_t port = 0;

    // Returns only once the server runs or 20 seconds have passed, so a test can connect right
    // after construction.
    WatchingAgent() {
        // The status callback owns a share of the inbox, so a status that comes after the
        // constructor has returned still finds it alive.
        auto ports = std::make_shared<test::Inbox<std::uint16_t>>();
        AgentServer::Options options;
        options.requests = agentRequests(test::sharedRuntime(), feed);
        options.toolkit = toolkit;
        // No fixed port is asked for, so the tests take the port the server reports in its status.
        options.preferredPort = 0;
        options.advertise = false;
        // Captures the shared log and not this, so a request that ends late, while the struct is
        // being destroyed, still has a log to write to.
        options.onRequestEnded = [ends = ends](AgentRequest::Command command,
                                               RequestOutcome outcome) {
            std::lock_guard guard(ends->lock);
            ends->ends.emplace_back(command, outcome);
        };
        server = AgentServer::create(test::sharedRuntime(), "Werkstatt", test::kAgentCode,
                                     std::move(options), [ports](const AgentServer::Status& s) {
                                         // Only a status that is running and has a port counts;
                                         // earlier ones would leave nothing to connect to.
                                         if (s.isRunning && s.port) ports->push(*s.port);
                                     });
        server->start();
        // A timeout becomes port 0, which the next check reports as a failure instead of blocking
        // the test for good.
        port = ports->pop(std::chrono::seconds(20)).value_or(0);
        EXPECT_NE(port, 0);
    }
    ~WatchingAgent() {
        server->stop();
        server->port();  // runs after the stop on the server's queue
    }
    // Makes a new connection at each call. Since a connection carries one running request, a test
    // that needs a fresh start calls this again.
    std::shared_ptr<AgentConnection> connect() {
        return AgentConnection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", port),
                                       test::kAgentCode, test::sharedRuntime());
    }
};

AgentRequest watchRequest(const std::string& id) {
    return {.id = id, .cmd = AgentRequest::Command::watch};
}

TEST(WatchSubscription, ChangesArriveAsTheyHappenUntilTheClientCancels) {
    WatchingAgent agent;
    // Without a started watch the request below would get an error event in place of the watching
    // event.
    agent.feed->started(lanPlan());
    auto connection = agent.connect();
    ASSERT_FALSE(test::readiness(*connection));

    test::EventCollector<AgentEvent> subscription(connection->request(watchRequest("w1")));
    // The first event shows that the subscription is in place. Publishing before it could miss the
    // subscriber, and the count of three further down would never be reached.
    ASSERT_TRUE(subscription.waitForCount(1));
    auto first = subscription.values().front();
    EXPECT_EQ(first.event, Kind::watching);
    EXPECT_EQ(first.watching, (WatchingRecord{{"198.18.16.0/24", "198.18.32.0/20"}, 60}));

    // Each change once, in order, as the watch publishes it.
    agent.feed->publish(joinedChange(20));
    // The same address as the join above, since 0x14 is 20, and the MAC that join reported is now
    // the old one.
    agent.feed->publish({.kind = WatchChange::Kind::newMAC,
                         .network = "198.18.16.0/24",
                         .ip = 0xC6121014u,
                         .mac = "02:4b:00:00:16:99",
                         .oldMAC = "02:4b:00:00:16:30"});
    ASSERT_TRUE(subscription.waitForCount(3));
    auto events = subscription.values();
    ASSERT_EQ(events.size(), 3u);
    // Stops here if a change is absent, because the lines below dereference both.
    ASSERT_TRUE(events[1].change && events[2].change);
    EXPECT_EQ(*events[1].change, (WatchChangeRecord{.kind = "joined",
                                                    .network = "198.18.16.0/24",
                                                    .ip = "198.18.16.20",
                                                    .mac = "02:4b:00:00:16:30"}));
    EXPECT_EQ(events[2].change->kind, "new-mac");
    EXPECT_EQ(events[2].change->oldMAC, "02:4b:00:00:16:30");
    for (const auto& event : events) EXPECT_EQ(event.id, "w1");

    // A subscription is the connection's running request.
    test::StreamReader busy(
        connection->request({.id = "a1", .cmd = AgentRequest::Command::arp, .network = "x"}));
    auto refused = busy.nextEvent();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->message, "Der Agent führt gerade eine andere Messung aus.");

    // Cancelled: the agent forgets the subscriber, and the connection takes a new request.
    subscription.cancel();
    // The cancel has to travel to the server, hence the polling. It also has to be done before w2
    // is sent, which would otherwise be refused as a1 was.
    ASSERT_TRUE(test::waitUntil([&] { return agent.feed->subscriberCount() == 0; },
                                std::chrono::seconds(20)));
    // Nobody is subscribed now, so the cancelled stream has to stay at its three events.
    agent.feed->publish(joinedChange(21));
    EXPECT_EQ(subscription.values().size(), 3u);
    test::StreamReader again(connection->request(watchRequest("w2")));
    auto watching = again.nextEvent();
    ASSERT_TRUE(watching);
    EXPECT_EQ(watching->event, Kind::watching);
    EXPECT_EQ(watching->id, "w2");

    // A closed connection ends its subscription too.
    connection->close();
    // w2 has had its watching event, so the count was back at one and this zero comes from the
    // close.
    EXPECT_TRUE(test::waitUntil([&] { return agent.feed->subscriberCount() == 0; },
                                std::chrono::seconds(20)));
    // Each request counted once with how it ended: the busy arp, then both subscriptions.
    using Command = AgentRequest::Command;
    // The feed forgetting a subscriber and the server logging the request's end are separate
    // steps, so a count of zero does not yet mean that the log is complete.
    ASSERT_TRUE(
        test::waitUntil([&] { return agent.ends->seen().size() >= 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(agent.ends->seen(), (std::vector<std::pair<Command, RequestOutcome>>{
                                      {Command::arp, RequestOutcome::busy},
                                      {Command::watch, RequestOutcome::cancelled},
                                      {Command::watch, RequestOutcome::cancelled}}));
}

TEST(WatchSubscription, IsRefusedWithoutTheOwnersConsentOrWithoutAWatchedNetwork) {
    WatchingAgent agent;
    struct Case {
        const char* name;
        bool toolkit;
        bool watching;
        std::string message;
    };
    // Each case breaks one condition and meets the other, so the message shows which check
    // refused. With the toolkit off the watch runs, and with nothing watched the toolkit is on.
    const Case cases[] = {
        {"toolkit off", false, true,
         "Der Besitzer dieses Agenten hat weitere Messungen nicht erlaubt."},
        {"nothing watched", true, false,
         "Dieser Agent beobachtet kein Netz (korvel-agent --watch)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are made before connecting, and each case sets both, so nothing carries
        // over from the case before.
        agent.toolkit->set(c.toolkit);
        if (c.watching) {
            agent.feed->started(lanPlan());
        } else {
            agent.feed->stopped();
        }
        auto connection = agent.connect();
        ASSERT_FALSE(test::readiness(*connection));
        test::StreamReader reader(connection->request(watchRequest("w1")));
        auto event = reader.nextEvent();
        ASSERT_TRUE(event);
        EXPECT_EQ(event->event, Kind::error);
        EXPECT_EQ(event->message, c.message);
        // The refusal is an ordinary error event in the stream; after it the stream has to finish
        // without an error of its own.
        EXPECT_FALSE(reader.end());
        EXPECT_EQ(agent.feed->subscriberCount(), 0u);
    }
    // The owner's refusal before the run, the runner's error as the run's end.
    ASSERT_TRUE(
        test::waitUntil([&] { return agent.ends->seen().size() >= 2; }, std::chrono::seconds(20)));
    EXPECT_EQ(agent.ends->seen(), (std::vector<std::pair<AgentRequest::Command, RequestOutcome>>{
                                      {AgentRequest::Command::watch, RequestOutcome::refused},
                                      {AgentRequest::Command::watch, RequestOutcome::error}}));
}

TEST(WatchFeed, EndsEverySubscriptionWhenTheWatchStops) {
    auto feed = WatchFeed::create();
    feed->started(lanPlan());
    test::EventCollector<AgentEvent> one(feed->subscribe("a"));
    // Two subscribers, so that the stop has to reach more than the first one it finds.
    test::EventCollector<AgentEvent> two(feed->subscribe("b"));
    EXPECT_EQ(feed->subscriberCount(), 2u);
    feed->stopped();
    ASSERT_TRUE(one.waitForEnd());
    ASSERT_TRUE(two.waitForEnd());
    for (const auto* collector : {&one, &two}) {
        auto events = collector->values();
        // The watching event from the start and the closing error, with no change between them as
        // none was published.
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1].event, Kind::error);
        EXPECT_EQ(events[1].message, "Der Agent beobachtet das Netz nicht mehr.");
    }
    EXPECT_EQ(feed->subscriberCount(), 0u);
    // Afterwards, as before any watch: refused at once.
    test::EventCollector<AgentEvent> late(feed->subscribe("c"));
    ASSERT_TRUE(late.waitForEnd());
    // A refused subscriber gets no watching event first, so the error is the only one, and its
    // text differs from the one sent to streams that were running.
    ASSERT_EQ(late.values().size(), 1u);
    EXPECT_EQ(late.values()[0].message, WatchFeed::notWatchingMessage);
}

// The stream is not read at all: after maxUnread waiting changes the subscription ends instead
// of keeping every later change for it; other subscribers go on.
TEST(WatchFeed, AClientThatDoesNotReadLosesItsSubscriptionNotTheOthers) {
    auto feed = WatchFeed::create();
    feed->started(lanPlan());
    // Holding the stream without reading lets its events pile up, while the collector below keeps
    // taking its own.
    auto unread = feed->subscribe("slow");
    test::EventCollector<AgentEvent> reading(feed->subscribe("fast"));
    // Five more than the limit, so that publishing goes on after the slow subscriber was dropped.
    // The changes are all equal and still count singly: the feed does not merge them.
    for (std::size_t i = 0; i < WatchFeed::maxUnread + 5; ++i) feed->publish(joinedChange(1));
    // Checked without waiting, so publish itself has to remove the slow subscriber before it
    // returns.
    EXPECT_EQ(feed->subscriberCount(), 1u);
    // The watching event, the changes up to the limit, and the error.
    EXPECT_EQ(unread.bufferedCount(), WatchFeed::maxUnread + 1);
    // One watching event and maxUnread + 5 changes make maxUnread + 6.
    ASSERT_TRUE(reading.waitForCount(WatchFeed::maxUnread + 6));
    EXPECT_FALSE(reading.ended());
}

// changeRecord writes a change in its text form for the client, and changeFromRecord reads it
// back. The round trip has to keep unset fields unset: the gone change has no MAC and no names. A
// record that cannot be read gives nullopt.
TEST(WatchFeed, ChangeRecordsConvertBackOrAreRefused) {
    const WatchChange changes[] = {
        joinedChange(7),
        {.kind = WatchChange::Kind::moved,
         .network = "198.18.16.0/24",
         .ip = 0xC6121009u,
         .from = 0xC6121008u,
         .mac = "02:4b:00:00:16:09"},
        {.kind = WatchChange::Kind::renamed,
         .network = "198.18.16.0/24",
         .ip = 0xC6121009u,
         .name = "nas",
         .oldName = "nas-alt"},
        {.kind = WatchChange::Kind::gone, .network = "198.18.16.0/24", .ip = 0xC6121009u},
    };
    for (const auto& change : changes) {
        EXPECT_EQ(changeFromRecord(changeRecord(change)), change) << kindName(change.kind);
    }
    WatchChangeRecord unknownKind{.kind = "exploded", .network = "n", .ip = "198.18.16.1"};
    WatchChangeRecord badAddress{.kind = "joined", .network = "n", .ip = "198.18.16.300"};
    // The address itself is readable here; a bad from refuses the whole record instead of being
    // dropped.
    WatchChangeRecord badFrom{.kind = "moved", .network = "n", .ip = "198.18.16.1", .from = "x"};
    for (const auto& record : {unknownKind, badAddress, badFrom}) {
        EXPECT_EQ(changeFromRecord(record), std::nullopt) << record.ip;
    }
}

}  // namespace
}  // namespace korvel
