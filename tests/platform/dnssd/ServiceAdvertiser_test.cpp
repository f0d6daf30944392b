// SPDX-License-Identifier: Apache-2.0
#include "platform/dnssd/ServiceAdvertiser.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/services/AvahiDaemon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace korvel::platform;
using korvel::test::AvahiDaemon;
using korvel::test::Inbox;
using korvel::test::waitUntil;
using namespace std::chrono_literals;
using Status = ServiceAdvertiser::State::Status;

namespace {

// Runs ServiceAdvertiser against an Avahi daemon created for each test and compares two views: the
// states the advertiser reports and what browsing the daemon lists. States go from the
// advertiser's handler into a StateLog, and waitFor takes them out until the wanted status
// appears. The listing is polled, since it need not change at the same moment as a state is
// reported. Because waitFor consumes what it skips, a test has to wait for states in the order
// they are expected, and an empty log afterwards means that nothing more was reported.
constexpr const char* kType = "_korvelagent._tcp";
// Registration takes a few seconds of mDNS probing; a busy machine under ASan needs more.
constexpr auto kDeadline = std::chrono::milliseconds(60s);

// Every state one advertiser reports, in order.
struct StateLog {
    Inbox<ServiceAdvertiser::State> states;

    // The returned handler captures this, so the log must outlive the advertiser and stay where it
    // is; the tests declare the log first for that reason.
    ServiceAdvertiser::StateHandler handler() {
        return [this](const ServiceAdvertiser::State& state) { states.push(state); };
    }

    // Skips states until one with `status` arrives.
    std::optional<ServiceAdvertiser::State> waitFor(Status status) {
        auto deadline = std::chrono::steady_clock::now() + kDeadline;
        while (std::chrono::steady_clock::now() < deadline) {
            // Each pop gets only what is left of the one deadline, so a run of other states cannot
            // stretch the wait.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            auto state = states.pop(left);
            if (state && state->status == status) return state;
        }
        return std::nullopt;
    }
};

class ServiceAdvertiserTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so the bodies may dereference daemon
        // without checking it.
        if (auto why = AvahiDaemon::unavailableReason()) GTEST_SKIP() << *why;
        daemon.emplace();
    }

    std::unique_ptr<ServiceAdvertiser> advertise(const std::string& name, std::uint16_t port,
                                                 StateLog& log) {
        return std::make_unique<ServiceAdvertiser>(name, kType, port, queue, log.handler());
    }

    // Whether avahi-browse lists `name`, with `port` when given.
    bool browseShows(const std::string& name, std::optional<std::uint16_t> port = {}) {
        auto results = daemon->browse(kType);
        return std::any_of(results.begin(), results.end(), [&](const auto& result) {
            // The port tells apart services that share a name, such as a peer's "Same Name" on
            // 4000 and a local one on 5133.
            return result.name == name && (!port || result.port == *port);
        });
    }

    // Empty until SetUp has found Avahi available; it outlives the advertisers, which are locals
    // of the test bodies.
    std::optional<AvahiDaemon> daemon;
    SerialQueue queue{"Test.Advertiser", korvel::test::sharedRuntime()};
};

TEST_F(ServiceAdvertiserTest, IsBrowsableWithItsPortWhileAliveAndGoneAfterDestruction) {
    StateLog log;
    auto advertiser = advertise("Korvel Test Agent", 5133, log);
    auto state = log.waitFor(Status::advertised);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "Korvel Test Agent");
    EXPECT_EQ(state->error, "");

    std::vector<AvahiDaemon::BrowseResult> results;
    // The lambda stores each listing in results, so the checks below look at the same listing that
    // ended the wait.
    ASSERT_TRUE(waitUntil([&] { return !(results = daemon->browse(kType)).empty(); }, kDeadline));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].name, "Korvel Test Agent");
    EXPECT_EQ(results[0].type, kType);
    EXPECT_EQ(results[0].domain, "local");
    EXPECT_EQ(results[0].address, "127.0.0.1");
    EXPECT_EQ(results[0].port, 5133);

    advertiser.reset();
    EXPECT_TRUE(waitUntil([&] { return daemon->browse(kType).empty(); }, kDeadline));
    EXPECT_EQ(log.states.size(), 0u) << "no state after destruction";
}

TEST_F(ServiceAdvertiserTest, SecondServiceWithTheSameNameOnThisMachineGetsTheAlternativeName) {
    StateLog firstLog, secondLog;
    auto first = advertise("Same Name", 5133, firstLog);
    // The first service has to hold the name before the second asks for it; otherwise either of
    // them could end up with the alternative.
    ASSERT_TRUE(firstLog.waitFor(Status::advertised));
    auto second = advertise("Same Name", 5134, secondLog);
    auto state = secondLog.waitFor(Status::advertised);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "Same Name #2");

    EXPECT_TRUE(waitUntil([&] { return browseShows("Same Name", 5133); }, kDeadline));
    EXPECT_TRUE(waitUntil([&] { return browseShows("Same Name #2", 5134); }, kDeadline));
    // The advertised state was already consumed above, so a rename of the first service would show
    // up here as a further state.
    EXPECT_EQ(firstLog.states.size(), 0u) << "the first service keeps its name";
}

TEST_F(ServiceAdvertiserTest, NameTakenByAnotherHostOnTheLinkGetsTheAlternativeName) {
    AvahiDaemon peer(AvahiDaemon::Bus::separate);
    daemon->linkWith(peer);
    auto theirs = peer.publish("Same Name", kType, 4000);
    ASSERT_EQ(theirs->name(), "Same Name");
    // Our daemon sees the peer's service over the link before we claim the name.
    ASSERT_TRUE(waitUntil([&] { return browseShows("Same Name", 4000); }, kDeadline));

    StateLog log;
    auto advertiser = advertise("Same Name", 5133, log);
    auto state = log.waitFor(Status::advertised);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "Same Name #2");
    EXPECT_TRUE(waitUntil([&] { return browseShows("Same Name #2", 5133); }, kDeadline));
}

TEST_F(ServiceAdvertiserTest, LongNameIsCutToOneLabelAtACharacterBoundary) {
    std::string name;
    for (int i = 0; i < 40; ++i) name += "\xC3\x84";  // "Ä", two bytes each
    StateLog log;
    auto advertiser = advertise(name, 5133, log);
    auto state = log.waitFor(Status::advertised);
    ASSERT_TRUE(state);
    // The name is 40 × 2 = 80 bytes and a DNS label holds at most 63. Cutting at 63 would split
    // the 32nd character, so 31 whole characters, 62 bytes, remain.
    EXPECT_EQ(state->name, name.substr(0, 62));
    EXPECT_TRUE(waitUntil([&] { return browseShows(name.substr(0, 62), 5133); }, kDeadline));
}

TEST_F(ServiceAdvertiserTest, ServiceTheDaemonRefusesIsReportedAsFailedWithAvahisText) {
    StateLog log;
    // Constructed directly because advertise() passes kType, and this test needs a type that Avahi
    // rejects.
    ServiceAdvertiser advertiser("Korvel Test Agent", "not-a-service-type", 5133, queue,
                                 log.handler());
    auto state = log.waitFor(Status::failed);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->name, "");
    EXPECT_EQ(state->error, "Invalid service type");
}

// The daemon, or the daemon and its bus, go away and come back: before the advertiser starts
// or while it advertises. The advertiser reports it and registers again by itself.
struct Outage {
    // Becomes the last part of the generated test name, so it has to be unique and made of letters
    // and digits.
    const char* label;
    bool withBus;
    // When true, the daemon is already gone as the advertiser is created, so its first
    // registration fails instead of an established one being lost.
    bool beforeStart;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Outage;
// failure messages then show the label instead of raw bytes.
void PrintTo(const Outage& outage, std::ostream* out) {
    *out << outage.label;
}

class ServiceAdvertiserOutageTest : public ServiceAdvertiserTest,
                                    public ::testing::WithParamInterface<Outage> {
  protected:
    void stop() {
        daemon->stopAvahi();
        if (GetParam().withBus) daemon->stopBus();
    }
    void start() {
        // The bus comes first because the daemon registers its name on it. In the cases without
        // withBus this call happens while the bus is still running.
        daemon->startBus();
        daemon->startAvahi();
    }
};

TEST_P(ServiceAdvertiserOutageTest, ReportsTheDaemonMissingAndAdvertisesAgainWhenItIsBack) {
    StateLog log;
    std::unique_ptr<ServiceAdvertiser> advertiser;
    if (GetParam().beforeStart) {
        stop();
        advertiser = advertise("Korvel Test Agent", 5133, log);
    } else {
        advertiser = advertise("Korvel Test Agent", 5133, log);
        // Stopping before this state arrived would test a start without a daemon, which is the
        // other branch.
        ASSERT_TRUE(log.waitFor(Status::advertised));
        stop();
    }
    auto missing = log.waitFor(Status::daemonUnavailable);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->name, "");

    start();
    // The wait for daemonUnavailable consumed everything reported before it, so an advertised
    // state found here belongs to the new registration and not to the one before the outage.
    auto back = log.waitFor(Status::advertised);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "Korvel Test Agent");
    EXPECT_TRUE(waitUntil([&] { return browseShows("Korvel Test Agent", 5133); }, kDeadline));
}

INSTANTIATE_TEST_SUITE_P(Outages, ServiceAdvertiserOutageTest,
                         ::testing::Values(Outage{"DaemonGoneWhileAdvertising", false, false},
                                           Outage{"DaemonAndBusGoneWhileAdvertising", true, false},
                                           Outage{"NoDaemonAtStart", false, true},
                                           Outage{"NoDaemonAndNoBusAtStart", true, true}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
