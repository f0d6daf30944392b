// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/neighbours/NeighbourMonitor.h"

#include "SubnetKit/addresses/IPv4Network.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/Wait.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using korvel::NeighbourMonitor;
using korvel::test::runProgramOrThrow;

namespace {

// "address mac interface" per entry in the lab's range, one line each.
std::string describeLabEntries(
    const std::vector<korvel::NeighbourMessages::CompleteNeighbour>& all) {
    auto lab = *korvel::IPv4Network::parse("198.18.0.0/15");
    std::string text;
    for (const auto& entry : all) {
        if (!lab.contains(entry.address)) continue;
        // Six pairs of digits, five colons and the terminating zero make 18.
        char mac[18];
        const auto& m = entry.hardwareAddress;
        std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3],
                      m[4], m[5]);
        // Preset so that there is a terminated string to print even if the interface is gone and
        // the lookup writes no name.
        char name[IF_NAMESIZE] = "?";
        if_indextoname(static_cast<unsigned>(entry.interfaceIndex), name);
        text += entry.address.description() + " " + mac + " " + name + "\n";
    }
    return text;
}

void neigh(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip", "neigh"};
    argv.insert(argv.end(), args.begin(), args.end());
    runProgramOrThrow(argv);
}

// Disabled so that an ordinary run passes over it; the test below starts it by name inside the
// lab's namespace, where `eth0` exists.
TEST(NeighbourMonitor, DISABLED_InsideLab) {
    ASSERT_TRUE(korvel::test::insideLab());
    // Started before the changes: the entries are deleted again before the comparison, so the
    // monitor has to pick them up as they come and go.
    auto monitor = NeighbourMonitor::start(korvel::test::sharedRuntime());
    ASSERT_TRUE(monitor);

    neigh(
        {"replace", "198.18.30.30", "lladdr", "02:00:00:00:00:30", "dev", "eth0", "nud", "stale"});
    neigh({"replace", "198.18.30.31", "lladdr", "02:00:00:00:00:31", "dev", "eth0", "nud",
           "permanent"});
    neigh({"replace", "198.18.30.32", "lladdr", "02:00:00:00:00:32", "dev", "eth0", "nud",
           "reachable"});
    neigh({"replace", "198.18.30.33", "lladdr", "ff:ff:ff:ff:ff:ff", "dev", "eth0", "nud",
           "permanent"});
    neigh({"replace", "198.18.30.34", "dev", "eth0", "nud", "failed"});
    neigh({"replace", "198.18.30.35", "lladdr", "00:00:00:00:00:00", "dev", "eth0", "nud",
           "permanent"});
    // Replaces the first entry's address; the later one, ending in 99, must win.
    neigh(
        {"replace", "198.18.30.30", "lladdr", "02:00:00:00:00:99", "dev", "eth0", "nud", "stale"});
    for (const char* address : {"198.18.30.30", "198.18.30.31", "198.18.30.32", "198.18.30.33",
                                "198.18.30.34", "198.18.30.35"}) {
        neigh({"del", address, "dev", "eth0"});
    }
    auto table = runProgramOrThrow({"ip", "neigh", "show", "to", "198.18.30.0/24"});
    EXPECT_EQ(table.find("198.18.30.3"), std::string::npos) << "the kernel forgot them";

    // The entries ending in .33, .34 and .35 are missing: broadcast, absent and all-zero hardware
    // addresses are unusable.
    const std::string expected =
        "198.18.30.30 02:00:00:00:00:99 eth0\n"
        "198.18.30.31 02:00:00:00:00:31 eth0\n"
        "198.18.30.32 02:00:00:00:00:32 eth0\n";
    std::string seen;
    // Notifications arrive with a delay, so the text is polled until it matches exactly, order
    // included.
    EXPECT_TRUE(korvel::test::waitUntil([&] {
        seen = describeLabEntries(monitor->entries());
        return seen == expected;
    })) << seen;
    EXPECT_FALSE(monitor->lostNotifications());
}

TEST(NeighbourMonitor, KeepsEntriesTheKernelDeletedAndTheLatestAddress) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::NetLab lab;
    std::string host = lab.addHost("mon"), peer = lab.addHost("peer");
    lab.link(host, "eth0", {"198.18.30.1/24"}, peer, "p0", {"198.18.30.2/24"});
    auto inner = korvel::test::runTestInNamespace(host, "NeighbourMonitor.DISABLED_InsideLab");
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    // A filter that matches no test also exits with 0, so the output must show that one test
    // passed.
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

}  // namespace
