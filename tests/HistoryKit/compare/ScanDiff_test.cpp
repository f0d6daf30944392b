// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/compare/ScanDiff.h"

#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace korvel::test;
using korvel::ScanDiff;
using korvel::ScanHost;
using Moved = ScanDiff::Moved;

// Compares small pairs of host lists through ScanDiff::compare and checks which result list each
// host lands in. The diff() helper wraps both lists as scans, so the expectations depend only on
// addresses, MACs and names. One test mixes the basic outcomes in a single comparison, a table
// isolates the rules for moves, and the last test covers empty scans and repeated addresses.
const std::string kMacA = "aa:aa:aa:aa:aa:01";
const std::string kMacB = "bb:bb:bb:bb:bb:02";

ScanDiff diff(std::vector<ScanHost> old, std::vector<ScanHost> now) {
    return ScanDiff::compare(scan(std::move(old)), scan(std::move(now)));
}

TEST(ScanDiff, SortsHostsIntoAddedRemovedRenamedAndMACChanges) {
    // Each address tries one rule. At .3 both MACs are known and differ, which is a MAC change and
    // keeps the host out of unchanged. At .2 a MAC appears where none was known, which is no MAC
    // change, so only the new name is reported.
    auto d = diff(
        {host("10.0.0.1", kMacA, "Printer"), host("10.0.0.2", std::nullopt, "nas"),
         host("10.0.0.3", kMacA), host("10.0.0.4"), host("10.0.0.5", "CC:CC:CC:CC:CC:CC", "Tv")},
        {host("10.0.0.9"), host("10.0.0.5", "cc:cc:cc:cc:cc:cc", "TV"), host("10.0.0.3", kMacB),
         host("10.0.0.2", kMacB, "NAS-2"), host("10.0.0.1", std::nullopt, "PRINTER"),
         host("10.0.0.8")});
    // The order is that of the new list, where .9 stands before .8, not the order of the
    // addresses.
    EXPECT_EQ(d.added, (std::vector<ScanHost>{host("10.0.0.9"), host("10.0.0.8")}));
    EXPECT_EQ(d.removed, std::vector<ScanHost>{host("10.0.0.4")});
    EXPECT_EQ(d.macChanged, (std::vector<ScanDiff::MACChange>{{ip("10.0.0.3"), kMacA, kMacB}}));
    EXPECT_EQ(d.renamed, (std::vector<ScanDiff::Renamed>{{ip("10.0.0.2"), "nas", "NAS-2"}}));
    EXPECT_TRUE(d.moved.empty());
    EXPECT_EQ(d.unchanged, 3);  // .5 (case only), .2 (renamed), .1 (MAC gone, name in case)
    EXPECT_EQ(d.newIPs(), (std::set<std::uint32_t>{ip("10.0.0.8"), ip("10.0.0.9")}));
}

TEST(ScanDiff, RecognisesMoves) {
    struct Case {
        std::string what;
        std::vector<ScanHost> old, now;
        std::vector<Moved> moved;
        std::vector<ScanHost> added, removed;
        std::size_t macChanges = 0;
    };
    // A move is listed as name, MAC, old address, new address. The expected name is the old one
    // where there is one ("nas", not "NAS") and otherwise the new one; the expected MAC is spelled
    // as in the new scan. In the last row two old hosts are named x but only one X is new, so .1,
    // first in line, gets the move and .3 stays removed.
    const Case cases[] = {
        {"same MAC, new address",
         {host("10.0.0.1", kMacA, "Laptop")},
         {host("10.0.0.7", "AA:AA:AA:AA:AA:01")},
         {{"Laptop", "AA:AA:AA:AA:AA:01", ip("10.0.0.1"), ip("10.0.0.7")}},
         {},
         {}},
        {"two devices swap addresses: MAC changes, not moves",
         {host("10.0.0.1", kMacA), host("10.0.0.2", kMacB)},
         {host("10.0.0.1", kMacB), host("10.0.0.2", kMacA)},
         {},
         {},
         {},
         2},
        {"still present at its old address: not a move",
         {host("10.0.0.1", kMacA)},
         {host("10.0.0.1", kMacA), host("10.0.0.2", kMacA)},
         {},
         {host("10.0.0.2", kMacA)},
         {}},
        {"same name without MAC",
         {host("10.0.0.1", std::nullopt, "nas")},
         {host("10.0.0.5", std::nullopt, "NAS")},
         {{"nas", std::nullopt, ip("10.0.0.1"), ip("10.0.0.5")}},
         {},
         {}},
        {"same name, one side has a MAC",
         {host("10.0.0.1", std::nullopt, "nas")},
         {host("10.0.0.5", kMacB, "nas")},
         {{"nas", kMacB, ip("10.0.0.1"), ip("10.0.0.5")}},
         {},
         {}},
        {"same name, conflicting MACs: no move",
         {host("10.0.0.1", kMacA, "nas")},
         {host("10.0.0.5", kMacB, "nas")},
         {},
         {host("10.0.0.5", kMacB, "nas")},
         {host("10.0.0.1", kMacA, "nas")}},
        {"one earlier address serves one move only",
         {host("10.0.0.1", kMacA, "a")},
         {host("10.0.0.6", kMacA), host("10.0.0.7", kMacA)},
         {{"a", kMacA, ip("10.0.0.1"), ip("10.0.0.6")}},
         {host("10.0.0.7", kMacA)},
         {}},
        {"MAC moves first, then name moves in the order of removed",
         {host("10.0.0.1", std::nullopt, "x"), host("10.0.0.2", kMacA),
          host("10.0.0.3", std::nullopt, "x")},
         {host("10.0.0.8", std::nullopt, "X"), host("10.0.0.9", kMacA, "new")},
         {{"new", kMacA, ip("10.0.0.2"), ip("10.0.0.9")},
          {"x", std::nullopt, ip("10.0.0.1"), ip("10.0.0.8")}},
         {},
         {host("10.0.0.3", std::nullopt, "x")}},
    };
    for (const auto& c : cases) {
        auto d = diff(c.old, c.now);
        EXPECT_EQ(d.moved, c.moved) << c.what;
        EXPECT_EQ(d.added, c.added) << c.what;
        EXPECT_EQ(d.removed, c.removed) << c.what;
        EXPECT_EQ(d.macChanged.size(), c.macChanges) << c.what;
        // A host that moved is missing from added, yet its new address still has to count as new.
        for (const Moved& move : c.moved) EXPECT_TRUE(d.newIPs().contains(move.to)) << c.what;
    }
}

TEST(ScanDiff, EmptyScansAndRepeatedAddresses) {
    EXPECT_EQ(diff({}, {}), ScanDiff{});
    // A repeated address counts with its first host.
    auto d = diff({host("10.0.0.1", kMacA), host("10.0.0.1", kMacB)},
                  {host("10.0.0.1", kMacA), host("10.0.0.2"), host("10.0.0.2", kMacB)});
    // Only the first .1 of the old scan is compared. Had its second entry with kMacB counted, a
    // MAC change would show up here.
    EXPECT_EQ(d.unchanged, 1);
    EXPECT_TRUE(d.macChanged.empty());
    // The repeated .2 is added once, as its first entry without a MAC.
    EXPECT_EQ(d.added, std::vector<ScanHost>{host("10.0.0.2")});
}

}  // namespace
