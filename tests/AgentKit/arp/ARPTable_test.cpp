// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPTable.h"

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

using korvel::ARPRecord;
using korvel::IPv4;
namespace ARPTable = korvel::ARPTable;

using korvel::test::describeEntries;

namespace {

ARPRecord rec(const char* ip, const char* mac, std::optional<std::string> interface) {
    return {ip, mac, std::move(interface), std::nullopt};
}

TEST(ARPTable, ParsesToolOutputLineByLine) {
    const std::string output =
        "? (198.18.1.98) at <incomplete> on c0\n"
        "? (198.18.1.1) at 0a:55:28:d4:2f:bf [ether] on c0\n"
        "\n"
        "? (198.18.1.50) at 02:00:00:00:00:50 [ether] PERM on c0\n"
        "router.lab (198.18.1.2) at 2:0:0:0:0:2 on en0 ifscope [ethernet]\n"
        "? (192.168.001.010) at AA-BB-CC-DD-EE-FF on en1\n"       // address kept as written
        "? (198.18.1.3) at 02:00:00:00:00:03 [ether]\n"           // no interface
        "? (198.18.1.4) at   02:00:00:00:00:04   on    eth1  \n"  // runs of spaces
        "? (198.18.1.5) at 02:00:00:00:00:05 on \n"               // nothing after " on "
        "? (198.18.1.255) at ff:ff:ff:ff:ff:ff on c0\n"           // broadcast
        "? (198.18.1.6) at 00:00:00:00:00:00 on c0\n"             // all zero
        "? (router.lab) at 02:00:00:00:00:07 on c0\n"             // a name, not an address
        "? (198.18.1.8 at 02:00:00:00:00:08 on c0\n"              // no ")"
        "? 198.18.1.9) at 02:00:00:00:00:09 on c0\n"              // no "("
        "? (198.18.1.10) 02:00:00:00:00:10 on c0\n"               // no " at "
        "? (198.18.1.11) at\n"                                    // nothing after " at "
        "? (198.18.1.12) at 02:00:00:00:00:12 on c0 (x) at y\n"
        "? (198.18.1.13) at 02:00:00:00:00:13\ton\tc0";  // tabs do not separate
    EXPECT_EQ(describeEntries(ARPTable::parse(output)),
              describeEntries({rec("198.18.1.1", "0a:55:28:d4:2f:bf", "c0"),
                               rec("198.18.1.50", "02:00:00:00:00:50", "c0"),
                               rec("198.18.1.2", "02:00:00:00:00:02", "en0"),
                               rec("192.168.001.010", "aa:bb:cc:dd:ee:ff", "en1"),
                               rec("198.18.1.3", "02:00:00:00:00:03", std::nullopt),
                               rec("198.18.1.4", "02:00:00:00:00:04", "eth1"),
                               rec("198.18.1.5", "02:00:00:00:00:05", std::nullopt),
                               rec("198.18.1.12", "02:00:00:00:00:12", "c0")}));
    EXPECT_TRUE(ARPTable::parse("").empty());
}

TEST(ARPTable, RecordNamesTheInterfaceByIndexWhileItExists) {
    korvel::NeighbourMessages::CompleteNeighbour neighbour{
        *IPv4::parse("198.18.1.1"), 1, {0x0A, 0xbb, 0, 0, 0, 1}};
    EXPECT_EQ(ARPTable::record(neighbour), rec("198.18.1.1", "0a:bb:00:00:00:01", "lo"));
    neighbour.interfaceIndex = 0x7ffffff0;
    EXPECT_EQ(ARPTable::record(neighbour), rec("198.18.1.1", "0a:bb:00:00:00:01", std::nullopt));
}

TEST(ARPTable, MergeKeepsTheLatestReadAndAddsWhatOnlyTheMonitorSaw) {
    std::vector<ARPRecord> current{rec("198.18.1.1", "02:00:00:00:00:01", "eth0"),
                                   rec("198.18.1.2", "02:00:00:00:00:02", "eth0")};
    std::vector<ARPRecord> seen{rec("198.18.1.3", "02:00:00:00:00:03", "eth0"),
                                rec("198.18.1.1", "02:00:00:00:00:99", "eth0"),  // older state
                                rec("198.18.1.2", "02:00:00:00:00:02", "eth1"),  // other interface
                                rec("198.18.1.4", "02:00:00:00:00:04", std::nullopt)};
    EXPECT_EQ(describeEntries(ARPTable::merge(current, seen)),
              describeEntries({rec("198.18.1.1", "02:00:00:00:00:01", "eth0"),
                               rec("198.18.1.2", "02:00:00:00:00:02", "eth0"),
                               rec("198.18.1.3", "02:00:00:00:00:03", "eth0"),
                               rec("198.18.1.2", "02:00:00:00:00:02", "eth1"),
                               rec("198.18.1.4", "02:00:00:00:00:04", std::nullopt)}));
    EXPECT_EQ(ARPTable::merge({}, seen), seen);
    EXPECT_EQ(ARPTable::merge(current, {}), current);
}

// Complete entries of `ip -4 neigh show nud all`, in its order: the same dump, read by iproute2.
std::vector<ARPRecord> ipNeighbourShow() {
    auto output = korvel::test::runProgramOrThrow({"ip", "-4", "neigh", "show", "nud", "all"});
    std::vector<ARPRecord> records;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::vector<std::string> w{std::istream_iterator<std::string>(words), {}};
        // ADDRESS dev NAME lladdr MAC [router] STATE
        if (w.size() < 6 || w[1] != "dev" || w[3] != "lladdr") continue;
        const std::string& state = w.back();
        if (state == "INCOMPLETE" || state == "FAILED" || state == "NONE") continue;
        if (w[4] == "ff:ff:ff:ff:ff:ff" || w[4] == "00:00:00:00:00:00") continue;
        records.push_back(rec(w[0].c_str(), w[4].c_str(), w[2]));
    }
    return records;
}

std::vector<ARPRecord> inLab(std::vector<ARPRecord> records) {
    auto lab = *korvel::IPv4Network::parse("198.18.0.0/15");
    std::erase_if(records, [&](const ARPRecord& r) { return !lab.contains(*IPv4::parse(r.ip)); });
    std::sort(records.begin(), records.end(), [](auto& a, auto& b) {
        return std::tie(a.ip, a.interface) < std::tie(b.ip, b.interface);
    });
    return records;
}

TEST(ARPTable, DISABLED_ReadInsideLab) {
    ASSERT_TRUE(korvel::test::insideLab());
    // The kernel's order, as iproute2 sees it too. A new entry can rehash the table with a new
    // seed between the two dumps, so agreement is awaited.
    std::vector<ARPRecord> records, shown;
    EXPECT_TRUE(korvel::test::waitUntil([&] {
        records = ARPTable::read();
        shown = ipNeighbourShow();
        return records == shown;
    })) << describeEntries(records)
        << "ip shows\n"
        << describeEntries(shown);
    EXPECT_EQ(describeEntries(inLab(records)),
              describeEntries({rec("198.18.20.10", "02:00:00:00:20:10", "eth0"),
                               rec("198.18.20.10", "02:00:00:00:21:10", "eth1"),
                               rec("198.18.20.11", "02:00:00:00:20:11", "eth0"),
                               rec("198.18.20.12", "02:00:00:00:20:12", "eth0"),
                               rec("198.18.20.13", "01:00:5e:00:00:01", "eth0")}));
}

TEST(ARPTable, ReadsCompleteEntriesOfTheKernelTable) {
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

    auto inner = korvel::test::runTestInNamespace(host, "ARPTable.DISABLED_ReadInsideLab");
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

}  // namespace
