/*
 * Checks that a neighbour monitor remembers entries the kernel has already dropped. The outer
 * test, which needs root, links two lab hosts and runs the disabled inner test inside the first
 * one's network namespace. There the monitor is started, entries are written and deleted with the
 * ip tool, and the monitor's list is compared with what it should have kept. The monitor has to
 * start before the first change, since by the time of the comparison the kernel's table no longer
 * holds the entries.
 */
#include "AgentKit/arp/NeighbourMonitor.h"

#include "AgentKit/arp/ARPTable.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "support/ARPText.h"
#include "support/NetLab.h"
#include "support/Subprocess.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>

using korvel::ARPRecord;
using korvel::NeighbourMonitor;
using korvel::test::runProgramOrThrow;

using korvel::test::describeEntries;

namespace {

ARPRecord rec(const char* ip, const char* mac) {
    return {ip, mac, "eth0", std::nullopt};
}

std::vector<ARPRecord> inLab(std::vector<ARPRecord> records) {
    auto lab = *korvel::IPv4Network::parse("198.18.0.0/15");
    std::erase_if(records,
                  [&](const ARPRecord& r) { return !lab.contains(*korvel::IPv4::parse(r.ip)); });
    return records;
}

void neigh(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"ip", "neigh"};
    argv.insert(argv.end(), args.begin(), args.end());
    runProgramOrThrow(argv);
}

TEST(NeighbourMonitor, DISABLED_InsideLab) {
    ASSERT_TRUE(korvel::test::insideLab());
    auto monitor = NeighbourMonitor::start();
    ASSERT_TRUE(monitor);

    neigh(
        {"replace", "198.18.30.30", "lladdr", "02:00:00:00:00:30", "dev", "eth0", "nud", "stale"});
    neigh({"replace", "198.18.30.31", "lladdr", "02:00:00:00:00:31", "dev", "eth0", "nud",
           "permanent"});
    neigh({"replace", "198.18.30.32", "lladdr", "02:00:00:00:00:32", "dev", "eth0", "nud",
           "reachable"});
    // This entry and the next two have no usable hardware address (broadcast, none, all zero) and
    // must not show up in the list.
    neigh({"replace", "198.18.30.33", "lladdr", "ff:ff:ff:ff:ff:ff", "dev", "eth0", "nud",
           "permanent"});
    neigh({"replace", "198.18.30.34", "dev", "eth0", "nud", "failed"});
    neigh({"replace", "198.18.30.35", "lladdr", "00:00:00:00:00:00", "dev", "eth0", "nud",
           "permanent"});
    // Same address as the first entry with a new hardware address: the monitor must replace :30
    // with :99 rather than list both.
    neigh(
        {"replace", "198.18.30.30", "lladdr", "02:00:00:00:00:99", "dev", "eth0", "nud", "stale"});
    for (const char* address : {"198.18.30.30", "198.18.30.31", "198.18.30.32", "198.18.30.33",
                                "198.18.30.34", "198.18.30.35"}) {
        neigh({"del", address, "dev", "eth0"});
    }
    EXPECT_TRUE(inLab(korvel::ARPTable::read()).empty()) << "the kernel forgot them";

    const std::vector<ARPRecord> expected{rec("198.18.30.30", "02:00:00:00:00:99"),
                                          rec("198.18.30.31", "02:00:00:00:00:31"),
                                          rec("198.18.30.32", "02:00:00:00:00:32")};
    // Declared outside the condition so that a time-out prints the last list read.
    std::vector<ARPRecord> seen;
    EXPECT_TRUE(korvel::test::waitUntil([&] {
        seen = inLab(monitor->entries());
        return seen == expected;
    })) << describeEntries(seen);
    EXPECT_FALSE(monitor->lostNotifications());
}

TEST(NeighbourMonitor, KeepsEntriesTheKernelDeletedAndTheLatestAddress) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::NetLab lab;
    std::string host = lab.addHost("mon"), peer = lab.addHost("peer");
    lab.link(host, "eth0", {"198.18.30.1/24"}, peer, "p0", {"198.18.30.2/24"});
    auto inner = korvel::test::runTestInNamespace(host, "NeighbourMonitor.DISABLED_InsideLab");
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    // Exit code 0 would also come from a run in which no test matched the name; this line proves
    // that one ran and passed.
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

}  // namespace
