// SPDX-License-Identifier: Apache-2.0
// The watch's rounds over a lab segment (tests/support/labs/SwitchedLAN.h): a host joins, one
// leaves, one is replaced by a device with another MAC. The outer test builds the segment; the
// inner test runs in the agent's namespace and changes the segment between rounds through
// `ip -n` and `ip netns exec`.
#include "AgentKit/watch/NetworkWatch.h"

#include "SubnetKit/addresses/IPv4.h"
#include "support/Await.h"
#include "support/Processes.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/labs/IPv6Lab.h"
#include "support/labs/NetLab.h"
#include "support/labs/SwitchedLAN.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using korvel::NetworkWatch;
using korvel::WatchChange;

constexpr const char* kHostsVariable = "KORVEL_WATCH_HOSTS";  // "agent first second third"
constexpr const char* kNetwork = "198.18.40.0/24";
constexpr const char* kFirstV4 = "198.18.40.11";
constexpr const char* kSecondV4 = "198.18.40.12";
constexpr const char* kThirdV4 = "198.18.40.13";
constexpr const char* kAgentMAC = "02:4b:00:00:40:01";
constexpr const char* kFirstMAC = "02:4b:00:00:40:11";
constexpr const char* kSecondMAC = "02:4b:00:00:40:12";
constexpr const char* kThirdMAC = "02:4b:00:00:40:13";
constexpr const char* kReplacementMAC = "02:4b:00:00:40:21";

struct Hosts {
    std::string agent, first, second, third;
};

Hosts hostsFromEnvironment() {
    const char* text = std::getenv(kHostsVariable);
    Hosts hosts;
    std::istringstream(text ? text : "") >> hosts.agent >> hosts.first >> hosts.second >>
        hosts.third;
    return hosts;
}

std::string shortly(const WatchChange& change) {
    std::string text = std::string(korvel::kindName(change.kind)) + " ";
    if (change.from) text += korvel::IPv4(*change.from).description() + ">";
    text += korvel::IPv4(change.ip).description();
    if (change.oldMAC) text += " " + *change.oldMAC + ">";
    if (change.mac) text += (change.oldMAC ? "" : " ") + *change.mac;
    return text;
}

// Changes and round summaries as the hooks see them.
struct Seen {
    std::mutex lock;
    std::vector<std::string> changes;
    std::vector<NetworkWatch::Round> rounds;
    std::vector<std::string> problems;

    std::vector<std::string> takeChanges() {
        std::lock_guard guard(lock);
        return std::exchange(changes, {});
    }
};

void ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    korvel::test::runProgramOrThrow(argv);
}

TEST(NetworkWatchLab, DISABLED_ReportsEachChangeOfTheSegmentOnce) {
    ASSERT_TRUE(korvel::test::insideLab());
    const Hosts hosts = hostsFromEnvironment();
    ASSERT_FALSE(hosts.third.empty()) << kHostsVariable << " is not set";
    korvel::test::TempDir history;
    Seen seen;
    korvel::WatchPlan plan;
    plan.networks = {*korvel::IPv4Network::parse(kNetwork)};
    NetworkWatch::Hooks hooks;
    hooks.onChange = [&seen](const WatchChange& change) {
        std::lock_guard guard(seen.lock);
        seen.changes.push_back(shortly(change));
    };
    hooks.onRound = [&seen](const NetworkWatch::Round& round) {
        std::lock_guard guard(seen.lock);
        seen.rounds.push_back(round);
    };
    hooks.onProblem = [&seen](const std::string& problem) {
        std::lock_guard guard(seen.lock);
        seen.problems.push_back(problem);
    };
    auto& runtime = korvel::test::sharedRuntime();
    // Names as a resolver would give them; the test renames a device between rounds.
    std::mutex namesLock;
    std::map<std::string, std::string> names{{kFirstV4, "drucker.lan"}};
    korvel::LANScanRecord::Lookup lookup = [&](std::uint32_t ip) -> std::optional<std::string> {
        std::lock_guard guard(namesLock);
        auto found = names.find(korvel::IPv4(ip).description());
        if (found == names.end()) return std::nullopt;
        return found->second;
    };
    auto watch = std::make_shared<NetworkWatch>(runtime, plan, history.path(), hooks, lookup);
    korvel::platform::TaskHandle never;
    auto round = [&] {
        korvel::test::runAwaitable(watch->round(never), runtime);
        return seen.takeChanges();
    };
    using Changes = std::vector<std::string>;

    EXPECT_EQ(round(), Changes{}) << "the first round only learns the segment";
    EXPECT_EQ(round(), Changes{});

    ip({"-n", hosts.third, "address", "add", std::string(kThirdV4) + "/24", "dev", "eth0"});
    EXPECT_EQ(round(), Changes{std::string("joined ") + kThirdV4 + " " + kThirdMAC});
    EXPECT_EQ(round(), Changes{});

    // The second host leaves. The kernel keeps its entry for its reachable time (15–45 s) and
    // would count it for another round or two; the flush stands for that time having passed.
    ip({"-n", hosts.second, "link", "set", "eth0", "down"});
    ip({"neigh", "flush", "to", kSecondV4});
    EXPECT_EQ(round(), Changes{}) << "missed once: not gone yet";
    EXPECT_EQ(round(), Changes{std::string("gone ") + kSecondV4 + " " + kSecondMAC});
    EXPECT_EQ(round(), Changes{});

    // The first host's device is replaced by one with another MAC, which talks to the agent
    // (its ARP request updates the agent's entry, as a new device's first packets do).
    ip({"-n", hosts.first, "link", "set", "eth0", "address", kReplacementMAC});
    ip({"-n", hosts.first, "neigh", "flush", "all"});
    korvel::test::runProgramOrThrow(
        {"ip", "netns", "exec", hosts.first, "ping", "-c", "1", "-W", "2", "198.18.40.1"});
    EXPECT_EQ(round(), Changes{std::string("new-mac ") + kFirstV4 + " " + kFirstMAC + ">" +
                               kReplacementMAC});
    EXPECT_EQ(round(), Changes{});

    // The resolver gives the first address another name.
    {
        std::lock_guard guard(namesLock);
        names[kFirstV4] = "drucker-alt.lan";
    }
    EXPECT_EQ(round(), Changes{std::string("renamed ") + kFirstV4});
    EXPECT_EQ(round(), Changes{});

    std::lock_guard guard(seen.lock);
    EXPECT_TRUE(seen.problems.empty()) << seen.problems.front();
    ASSERT_EQ(seen.rounds.size(), 11u);
    for (const auto& summary : seen.rounds) {
        EXPECT_EQ(summary.network, kNetwork);
        EXPECT_TRUE(summary.surveyed);
        EXPECT_TRUE(summary.saved);
    }
    // The agent itself, the first host, and the second until it was gone.
    EXPECT_EQ(seen.rounds[0].present, 3u);
    EXPECT_EQ(seen.rounds[2].present, 4u);
    EXPECT_EQ(seen.rounds[4].present, 4u) << "a missed device still counts";
    EXPECT_EQ(seen.rounds[5].present, 3u);
    // Every round is in the agent's history, newest first; the last holds the new MAC.
    auto stored = watch->history().history(kNetwork);
    ASSERT_EQ(stored.size(), 11u);
    std::vector<std::string> lastHosts;
    for (const auto& host : stored.front().hosts) {
        lastHosts.push_back(korvel::IPv4(host.ip).description() + " " + host.mac.value_or("?"));
    }
    EXPECT_EQ(lastHosts, (std::vector<std::string>{std::string("198.18.40.1 ") + kAgentMAC,
                                                   std::string(kFirstV4) + " " + kReplacementMAC,
                                                   std::string(kThirdV4) + " " + kThirdMAC}));
    // Each round asks the link's IPv6 neighbours too: the segment's hosts have only their
    // link-local addresses, which the scan lists with the host of the same MAC.
    EXPECT_EQ(
        stored.front().hosts.back().ipv6,
        std::vector<std::string>{korvel::test::IPv6LabPlan::linkLocalOf(kThirdMAC).description()});
}

TEST(NetworkWatchLab, DISABLED_StartsFromTheNewestStoredScan) {
    ASSERT_TRUE(korvel::test::insideLab());
    korvel::test::TempDir history;
    korvel::WatchPlan plan;
    plan.networks = {*korvel::IPv4Network::parse(kNetwork)};
    std::vector<std::string> changes;
    NetworkWatch::Hooks hooks;
    hooks.onChange = [&changes](const WatchChange& change) { changes.push_back(shortly(change)); };
    auto& runtime = korvel::test::sharedRuntime();
    korvel::platform::TaskHandle never;
    {
        auto first = std::make_shared<NetworkWatch>(runtime, plan, history.path(), hooks);
        korvel::test::runAwaitable(first->round(never), runtime);
        // A device that was there when the earlier watch stopped and is not now.
        auto newest = first->history().history(kNetwork).front();
        newest.hosts.push_back(korvel::ScanHost{.ip = korvel::IPv4::parse("198.18.40.99")->rawValue,
                                                .mac = "02:4b:00:00:40:99"});
        ASSERT_FALSE(first->history().deleteScan(newest.id, kNetwork));
        ASSERT_FALSE(first->history().save(newest));
    }
    plan.missingRounds = 1;
    auto second = std::make_shared<NetworkWatch>(runtime, plan, history.path(), hooks);
    korvel::test::runAwaitable(second->round(never), runtime);
    EXPECT_EQ(changes, std::vector<std::string>{"gone 198.18.40.99 02:4b:00:00:40:99"});
}

TEST(NetworkWatchLab, FollowsASegmentRoundByRound) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::NetLab lab;
    korvel::test::SwitchedLAN lan(lab);
    Hosts hosts;
    hosts.agent = lan.addHost("agent", kAgentMAC, {"198.18.40.1/24"});
    hosts.first = lan.addHost("first", kFirstMAC, {std::string(kFirstV4) + "/24"});
    hosts.second = lan.addHost("second", kSecondMAC, {std::string(kSecondV4) + "/24"});
    hosts.third = lan.addHost("third", kThirdMAC, {});
    lab.allowPingSockets(hosts.agent);
    std::string names = hosts.agent + " " + hosts.first + " " + hosts.second + " " + hosts.third;
    for (const char* inner : {"NetworkWatchLab.DISABLED_ReportsEachChangeOfTheSegmentOnce",
                              "NetworkWatchLab.DISABLED_StartsFromTheNewestStoredScan"}) {
        SCOPED_TRACE(inner);
        auto result =
            korvel::test::runTestInNamespace(hosts.agent, inner, {{kHostsVariable, names}});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
    }
}

}  // namespace
