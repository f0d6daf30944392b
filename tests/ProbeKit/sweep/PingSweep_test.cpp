// SPDX-License-Identifier: Apache-2.0
// korvel-test: lab (network namespaces through the ICMP test helpers)

#include "ProbeKit/sweep/PingSweep.h"

#include "support/ProbeTesting.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/labs/ARPLab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Sweeps of networks in the routed lab and in the switched LAN of the arp tests, run inside the
// sweeping host's namespace.

namespace korvel {
namespace {

using Event = PingSweep::Event;
using test::RoutedLab;

class PingSweepLab : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    }
};

// Every event of a sweep, in order, and the addresses reported alive.
struct Sweep {
    std::vector<Event> events;
    std::vector<std::string> alive;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

asio::awaitable<Sweep> collect(platform::EventStream<Event> stream) {
    Sweep sweep;
    while (auto event = co_await stream.next()) {
        if (auto alive = event->as<Event::Alive>()) {
            sweep.alive.push_back(alive->host.address.description());
            EXPECT_GT(alive->host.rtt, 0);
            EXPECT_EQ(alive->host.id(), alive->host.address);
        } else if (auto progress = event->as<Event::Progress>()) {
            sweep.progress.emplace_back(progress->done, progress->total);
        }
        sweep.events.push_back(*event);
    }
    co_return sweep;
}

Sweep runSweep(const std::string& network, const std::shared_ptr<ICMPProber>& prober,
               int concurrency, double timeout) {
    auto parsed = IPv4Network::parse(network);
    EXPECT_TRUE(parsed) << network;
    return test::runAwaitable(collect(
        PingSweep::sweep(korvel::test::sharedRuntime(), *parsed, prober, concurrency, timeout)));
}

std::shared_ptr<ICMPProber> openLabProber() {
    auto prober = ICMPProber::open(korvel::test::sharedRuntime(), ProbeAddress::Family::v4,
                                   test::socketKindOfLab());
    if (!prober) {
        ADD_FAILURE() << prober.error().errorDescription();
        return nullptr;
    }
    return prober.value();
}

// Echo requests this namespace has sent, ping and raw sockets alike.
std::int64_t echoRequestsSent() {
    std::ifstream snmp("/proc/net/snmp");
    std::string header, values;
    while (std::getline(snmp, header) && std::getline(snmp, values)) {
        if (header.rfind("Icmp:", 0) != 0) continue;
        std::istringstream names(header), numbers(values);
        for (std::string name, number; names >> name && numbers >> number;) {
            if (name == "OutEchos") return std::stoll(number);
        }
    }
    ADD_FAILURE() << "no OutEchos in /proc/net/snmp";
    return -1;
}

std::vector<std::pair<std::int64_t, std::int64_t>> progressOf(std::int64_t total) {
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
    for (std::int64_t done = 8; done < total; done += 8) expected.emplace_back(done, total);
    expected.emplace_back(total, total);
    return expected;
}

// Sweeps that send nothing: through a closed prober every probe fails at once, which counts as
// finished and not alive; concurrency 0 ends the stream at once.
TEST(PingSweep, CountsFailedProbesAsFinished) {
    auto opened = ICMPProber::open(korvel::test::sharedRuntime(), ProbeAddress::Family::v4);
    if (!opened) GTEST_SKIP() << "no ICMP socket here: " << opened.error().errorDescription();
    auto prober = opened.value();
    prober->close();
    for (int concurrency : {1, 3, 100}) {
        SCOPED_TRACE(concurrency);
        auto sweep = runSweep("198.18.2.0/24", prober, concurrency, 1);
        EXPECT_TRUE(sweep.alive.empty());
        EXPECT_EQ(sweep.progress, progressOf(254));
        EXPECT_EQ(sweep.events.size(), 32u);
        sweep = runSweep("198.18.2.0/29", prober, concurrency, 1);
        EXPECT_EQ(sweep.progress, progressOf(6)) << "only the last progress below 8";
    }
    EXPECT_TRUE(runSweep("198.18.2.0/24", prober, 0, 1).events.empty());
    EXPECT_THROW(PingSweep::sweep(korvel::test::sharedRuntime(),
                                  *IPv4Network::parse("198.18.2.0/24"), prober, -1, 1),
                 std::invalid_argument);
}

TEST(PingSweepLabInside, DISABLED_FindsExactlyTheLiveHosts) {
    ASSERT_TRUE(test::insideLab());
    auto prober = openLabProber();
    ASSERT_TRUE(prober);

    auto sweep = runSweep("198.18.5.77/24", prober, 128, 1.5);
    std::multiset<std::string> alive(sweep.alive.begin(), sweep.alive.end());
    EXPECT_EQ(alive, (std::multiset<std::string>{"198.18.5.1", "198.18.5.2", "198.18.5.10",
                                                 "198.18.5.77", "198.18.5.200", "198.18.5.254"}));
    EXPECT_EQ(sweep.progress, progressOf(254));
    EXPECT_EQ(sweep.events.size(), 6u + 32u);

    // A /31 holds both of its addresses, a /32 its one; progress only at the end.
    sweep = runSweep("198.18.5.10/31", prober, 128, 1.5);
    EXPECT_EQ(sweep.alive, std::vector<std::string>{"198.18.5.10"});
    EXPECT_EQ(sweep.progress, progressOf(2));
    ASSERT_EQ(sweep.events.size(), 2u);
    EXPECT_TRUE(sweep.events[0].as<Event::Alive>())
        << "each alive event comes before the progress it is part of";
    sweep = runSweep("198.18.5.2/32", prober, 1, 1.5);
    EXPECT_EQ(sweep.alive, std::vector<std::string>{"198.18.5.2"});
    EXPECT_EQ(sweep.progress, progressOf(1));
    EXPECT_EQ(sweep.events.size(), 2u);

    // A window wider than the network probes everything at once; a /29 has six hosts.
    sweep = runSweep("198.18.6.0/29", prober, 128, 1.5);
    EXPECT_TRUE(sweep.alive.empty());
    EXPECT_EQ(sweep.progress, progressOf(6));
    EXPECT_EQ(prober->pendingCount(), 0u);
}

// The swept networks lie behind the router: 198.18.5.0/24 with a few live hosts, the rest
// dropped by a blackhole route, and 198.18.6.0/24 dropped whole. Silent hosts on a link would
// each hold an entry in the kernel's neighbour table, which every namespace of the machine (and
// every other test) shares.
void addSweptNetworks(RoutedLab& lab) {
    lab.lab.ip(lab.router, {"route", "add", "blackhole", "198.18.5.0/24"});
    lab.lab.ip(lab.router, {"route", "add", "blackhole", "198.18.6.0/24"});
    lab.lab.ip(lab.router, {"addr", "add", "198.18.5.1/32", "dev", "lo"});
    for (auto host : {"198.18.5.2", "198.18.5.10", "198.18.5.77", "198.18.5.200", "198.18.5.254"}) {
        lab.lab.ip(lab.target, {"addr", "add", std::string(host) + "/32", "dev", "eth0"});
        lab.lab.ip(lab.router, {"route", "add", std::string(host) + "/32", "dev", "wan"});
    }
}

TEST_F(PingSweepLab, FindsExactlyTheLiveHosts) {
    RoutedLab lab;
    addSweptNetworks(lab);
    test::runForEachSocketKind(lab.client, "PingSweepLabInside.DISABLED_FindsExactlyTheLiveHosts");
}

TEST(PingSweepLabInside, DISABLED_StopsWhenTheConsumerEndsTheStream) {
    ASSERT_TRUE(test::insideLab());
    auto prober = openLabProber();
    ASSERT_TRUE(prober);
    auto network = *IPv4Network::parse("198.18.6.0/24");

    // Concurrency 0: the stream ends at once, and nothing is sent.
    auto before = echoRequestsSent();
    auto empty = test::runAwaitable(
        collect(PingSweep::sweep(korvel::test::sharedRuntime(), network, prober, 0, 1)));
    EXPECT_TRUE(empty.events.empty());
    EXPECT_EQ(echoRequestsSent(), before);

    // Nobody answers: probes finish by time-out, four at a time. The consumer stops at the
    // first progress event (8 done, 4 in flight); those 4 still run out, nothing more starts.
    auto stream = PingSweep::sweep(korvel::test::sharedRuntime(), network, prober, 4, 2);
    auto first = test::runAwaitable(stream.next());
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (Event{Event::Progress{8, 254}}));
    stream.cancel();
    EXPECT_FALSE(test::runAwaitable(stream.next())) << "no event after the end";
    // The sweep lets go of the prober when its last probe has finished.
    ASSERT_TRUE(test::waitUntil([&] { return prober.use_count() == 1; }, std::chrono::seconds(30)));
    auto sent = echoRequestsSent() - before;
    EXPECT_GE(sent, 12);
    EXPECT_LE(sent, 16) << "probes started after the consumer ended the stream";
    EXPECT_EQ(prober->pendingCount(), 0u);
}

TEST_F(PingSweepLab, StopsWhenTheConsumerEndsTheStream) {
    RoutedLab lab;
    addSweptNetworks(lab);
    test::runForEachSocketKind(lab.client,
                               "PingSweepLabInside.DISABLED_StopsWhenTheConsumerEndsTheStream");
}

// The neighbour table's overflows so far, machine-wide (the kernel shows the counter in the
// initial namespace only, so through the first process's view).
std::int64_t neighbourTableFulls() {
    std::ifstream stat("/proc/1/net/stat/arp_cache");
    std::string line;
    std::getline(stat, line);  // column names; table_fulls is the last
    std::int64_t total = 0;
    while (std::getline(stat, line)) {
        total += std::stoll(line.substr(line.find_last_of(' ') + 1), nullptr, 16);
    }
    return total;
}

// A wide window puts thousands of unresolved addresses into the kernel's neighbour table at
// once. The lab gives the table the room an installed agent has (the package's gc_thresh
// values, machine-wide): on the stock 1024 entries, silent addresses crowd out answering ones
// and the result depends on what else the machine resolves. Should the table fill all the
// same, each probe waits for room; the overflows seen are printed for the record.
TEST(PingSweepLabInside, DISABLED_FindsEveryHostOfAWideNetworkAtAWideWindow) {
    ASSERT_TRUE(test::insideLab());
    auto prober = openLabProber();
    ASSERT_TRUE(prober);
    std::set<std::string> expected{test::ARPLabPlan::agentV4};
    for (const auto& entry : test::ARPLabPlan::answering()) {
        expected.insert(entry.address.description());
    }

    auto fullsBefore = neighbourTableFulls();
    auto sweep = runSweep(test::ARPLabPlan::network20, prober, 4096, 0.8);
    std::set<std::string> alive(sweep.alive.begin(), sweep.alive.end());
    EXPECT_EQ(alive.size(), sweep.alive.size()) << "a host reported twice";
    std::vector<std::string> missing, extra;
    std::set_difference(expected.begin(), expected.end(), alive.begin(), alive.end(),
                        std::back_inserter(missing));
    std::set_difference(alive.begin(), alive.end(), expected.begin(), expected.end(),
                        std::back_inserter(extra));
    EXPECT_EQ(missing, std::vector<std::string>{}) << "answering hosts the sweep did not find";
    EXPECT_EQ(extra, std::vector<std::string>{}) << "hosts found that do not answer";
    ASSERT_FALSE(sweep.progress.empty());
    EXPECT_EQ(sweep.progress.back(), std::make_pair(std::int64_t{4094}, std::int64_t{4094}));
    EXPECT_EQ(prober->pendingCount(), 0u);
    std::cout << "neighbour table overflows during the sweep: "
              << neighbourTableFulls() - fullsBefore << "\n";
}

TEST(PingSweepLAN, FindsEveryHostOfAWideNetworkAtAWideWindow) {
    if (!test::isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    test::ARPLab lab;
    lab.lab.allowPingSockets(lab.agent);
    test::runForEachSocketKind(
        lab.agent, "PingSweepLabInside.DISABLED_FindsEveryHostOfAWideNetworkAtAWideWindow");
}

}  // namespace
}  // namespace korvel
