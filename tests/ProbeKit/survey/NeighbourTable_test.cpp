// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/survey/NeighbourTable.h"

#include "SubnetKit/addresses/IPv4Network.h"
#include "support/ARPText.h"
#include "support/Subprocess.h"
#include "support/Wait.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <sstream>
#include <tuple>

using korvel::IPv4;
using korvel::LANNeighbour;
namespace NeighbourTable = korvel::NeighbourTable;

using korvel::test::describeNeighbours;

namespace {

// The interface has no default here, because its absence is a case under test: std::nullopt stands
// for an interface that can no longer be named.
LANNeighbour rec(const char* ip, const char* mac, std::optional<std::string> interface) {
    return {*IPv4::parse(ip), mac, std::move(interface)};
}

TEST(NeighbourTable, EntryNamesTheInterfaceByIndexWhileItExists) {
    // Index 1 is the loopback interface on Linux, so the test needs no lab. The byte 0x0A must
    // come out as "0a": lower case, two digits.
    korvel::NeighbourMessages::CompleteNeighbour neighbour{
        *IPv4::parse("198.18.1.1"), 1, {0x0A, 0xbb, 0, 0, 0, 1}};
    EXPECT_EQ(NeighbourTable::entry(neighbour), rec("198.18.1.1", "0a:bb:00:00:00:01", "lo"));
    // An index that no interface is expected to have. The entry must survive with its address and
    // MAC and lose only the name.
    neighbour.interfaceIndex = 0x7ffffff0;
    EXPECT_EQ(NeighbourTable::entry(neighbour),
              rec("198.18.1.1", "0a:bb:00:00:00:01", std::nullopt));
}

TEST(NeighbourTable, MergeKeepsTheLatestReadAndAddsWhatOnlyTheMonitorSaw) {
    std::vector<LANNeighbour> current{rec("198.18.1.1", "02:00:00:00:00:01", "eth0"),
                                      rec("198.18.1.2", "02:00:00:00:00:02", "eth0")};
    std::vector<LANNeighbour> seen{
        rec("198.18.1.3", "02:00:00:00:00:03", "eth0"),
        rec("198.18.1.1", "02:00:00:00:00:99", "eth0"),  // older state
        rec("198.18.1.2", "02:00:00:00:00:02", "eth1"),  // other interface
        rec("198.18.1.4", "02:00:00:00:00:04", std::nullopt)};
    // Two current and four seen entries with one overlap make five. The current ones stay in
    // front, and the additions follow in the order they were seen.
    EXPECT_EQ(describeNeighbours(NeighbourTable::merge(current, seen)),
              describeNeighbours({rec("198.18.1.1", "02:00:00:00:00:01", "eth0"),
                                  rec("198.18.1.2", "02:00:00:00:00:02", "eth0"),
                                  rec("198.18.1.3", "02:00:00:00:00:03", "eth0"),
                                  rec("198.18.1.2", "02:00:00:00:00:02", "eth1"),
                                  rec("198.18.1.4", "02:00:00:00:00:04", std::nullopt)}));
    // With either side empty the other comes back unchanged, order included.
    EXPECT_EQ(NeighbourTable::merge({}, seen), seen);
    EXPECT_EQ(NeighbourTable::merge(current, {}), current);
}

// Complete entries of `ip -4 neigh show nud all`, in its order: the same dump, read by iproute2.
std::vector<LANNeighbour> ipNeighbourShow() {
    auto output = korvel::test::runProgramOrThrow({"ip", "-4", "neigh", "show", "nud", "all"});
    std::vector<LANNeighbour> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        // ADDRESS dev NAME lladdr MAC [router] STATE
        if (w.size() < 6 || w[1] != "dev" || w[3] != "lladdr") continue;
        // The state is taken from the end because the optional word "router" would shift its
        // position.
        const std::string& state = w.back();
        if (state == "INCOMPLETE" || state == "FAILED" || state == "NONE") continue;
        // Broadcast and all-zero MACs do not count as complete neighbours, even if the state looks
        // usable.
        if (w[4] == "ff:ff:ff:ff:ff:ff" || w[4] == "00:00:00:00:00:00") continue;
        records.push_back(rec(w[0].c_str(), w[4].c_str(), w[2]));
    }
    return records;
}

std::vector<LANNeighbour> inLab(std::vector<LANNeighbour> records) {
    auto lab = *korvel::IPv4Network::parse("198.18.0.0/15");
    std::erase_if(records, [&](const LANNeighbour& r) { return !lab.contains(r.address); });
    std::sort(records.begin(), records.end(), [](auto& a, auto& b) {
        return std::tie(a.address, a.interface) < std::tie(b.address, b.interface);
    });
    return records;
}

// Does not run by itself: it expects the entries that the test below has put into the namespace
// before starting it by name.
TEST(NeighbourTable, DISABLED_ReadInsideLab) {
    ASSERT_TRUE(korvel::test::insideLab());
    // The kernel's order, as iproute2 sees it too. A new entry can rehash the table with a new
    // seed between the two dumps, so agreement is awaited.
    std::vector<LANNeighbour> records, shown;
    // Each attempt reads both lists afresh, since a new dump from one side cannot be held against
    // an old one from the other. The lists live outside the lambda so that the last attempt can be
    // printed on failure.
    EXPECT_TRUE(korvel::test::waitUntil([&] {
        records = NeighbourTable::read();
        shown = ipNeighbourShow();
        return records == shown;
    })) << describeNeighbours(records)
        << "ip shows\n"
        << describeNeighbours(shown);
    // Five of the ten prepared entries remain. The one with a multicast MAC is among them: only
    // the broadcast and zero addresses are filtered.
    EXPECT_EQ(describeNeighbours(inLab(records)),
              describeNeighbours({rec("198.18.20.10", "02:00:00:00:20:10", "eth0"),
                                  rec("198.18.20.10", "02:00:00:00:21:10", "eth1"),
                                  rec("198.18.20.11", "02:00:00:00:20:11", "eth0"),
                                  rec("198.18.20.12", "02:00:00:00:20:12", "eth0"),
                                  rec("198.18.20.13", "01:00:5e:00:00:01", "eth0")}));
}

TEST(NeighbourTable, ReadsCompleteEntriesOfTheKernelTable) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::NetLab lab;
    std::string host = lab.addHost("arp"), peer = lab.addHost("peer");
    lab.link(host, "eth0", {"198.18.20.1/24"}, peer, "p0", {"198.18.20.2/24"});
    lab.link(host, "eth1", {"198.18.21.1/24"}, peer, "p1", {"198.18.21.2/24"});
    // No IGMP reports: their multicast neighbour entries would appear at random moments.
    for (const char* link : {"eth0", "eth1"})
        lab.ip(host, {"link", "set", link, "multicast", "off"});
    auto neigh = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"neigh", "replace"});
        lab.ip(host, args);
    };
    // These five must be read back. They cover the states permanent, stale, reachable and noarp,
    // so a reader that accepted only reachable entries would fail.
    neigh({"198.18.20.10", "lladdr", "02:00:00:00:20:10", "dev", "eth0", "nud", "permanent"});
    neigh({"198.18.20.10", "lladdr", "02:00:00:00:21:10", "dev", "eth1", "nud", "permanent"});
    neigh({"198.18.20.11", "lladdr", "02:00:00:00:20:11", "dev", "eth0", "nud", "stale"});
    neigh({"198.18.20.12", "lladdr", "02:00:00:00:20:12", "dev", "eth0", "nud", "reachable"});
    neigh({"198.18.20.13", "lladdr", "01:00:5e:00:00:01", "dev", "eth0", "nud", "noarp"});
    neigh({"198.18.20.20", "dev", "eth0", "nud", "failed"});
    neigh({"198.18.20.21", "dev", "eth0", "nud", "incomplete"});
    neigh({"198.18.20.22", "lladdr", "ff:ff:ff:ff:ff:ff", "dev", "eth0", "nud", "permanent"});
    neigh({"198.18.20.23", "lladdr", "00:00:00:00:00:00", "dev", "eth0", "nud", "permanent"});
    neigh({"198.18.20.24", "dev", "eth0", "nud", "none"});

    // Started only after all entries are in place, since the inner test reads the table of this
    // namespace and prepares nothing itself.
    auto inner = korvel::test::runTestInNamespace(host, "NeighbourTable.DISABLED_ReadInsideLab");
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    // Guards against a run that matched no test, which gtest can also end with exit code 0.
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

}  // namespace
