// SPDX-License-Identifier: Apache-2.0
// Turning a sweep and a neighbour table into a stored scan.

#include "cli/commands/probe/LANScan.h"

#include "support/Await.h"
#include "support/SharedRuntime.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>

namespace korvel::cli {
namespace {

using test::ip;

IPv4Network network(const std::string& text) {
    return *IPv4Network::parse(text);
}

PingSweep::Host answered(const std::string& dotted, double rtt) {
    return {IPv4(ip(dotted)), rtt};
}

ARPRecord entry(const std::string& dotted, const std::string& mac,
                std::optional<bool> responds = std::nullopt) {
    return ARPRecord{dotted, mac, "eth0", responds};
}

LANNeighbour neighbour(const std::string& dotted, const std::string& mac) {
    return LANNeighbour{IPv4(ip(dotted)), mac, "eth0"};
}

TEST(LANScan, AnsweringHostsGetTheirTableMACAndTableOnlyHostsAreMarked) {
    LANSurvey::Result survey;
    survey.answering = {answered("192.168.1.20", 2.5), answered("192.168.1.10", 1.25),
                        answered("192.168.1.20", 9.0),  // the same address twice: the first counts
                        answered("192.168.2.1", 1.0)};  // outside the network
    survey.neighbours = {neighbour("192.168.1.10", "AA-BB-CC-00-00-10"),
                         neighbour("192.168.1.10", "aa:bb:cc:00:00:99"),
                         neighbour("192.168.1.30", "aa:bb:cc:00:00:30"),  // did not answer
                         neighbour("192.168.1.40", "not a mac"),          // no valid MAC: no host
                         neighbour("10.0.0.1", "aa:bb:cc:00:00:01")};     // outside the network
    auto record = LANScan::record(
        network("192.168.1.77/24"), survey,
        {{IPv4(ip("192.168.1.20")), "02:00:00:00:00:20", "eth0"},
         {IPv4(ip("192.168.1.50")), "02:00:00:00:00:50", "eth1"}});  // own, but silent

    EXPECT_EQ(record.network, "192.168.1.0/24");
    EXPECT_EQ(record.probed, 254);
    std::vector<ScanHost> expected = {
        {ip("192.168.1.10"), 1.25, std::nullopt, "aa:bb:cc:00:00:10", std::nullopt},
        {ip("192.168.1.20"), 2.5, std::nullopt, "02:00:00:00:00:20", std::nullopt},
        {ip("192.168.1.30"), 0, std::nullopt, "aa:bb:cc:00:00:30", true},
    };
    EXPECT_EQ(record.hosts, expected);
}

TEST(LANScan, AnAgentReportHasNoRoundTripTimes) {
    // The agent's text is outside input: MACs are normalised, and invalid ones or addresses
    // make no host.
    auto record = LANScan::recordFromAgent(
        network("10.1.0.0/29"),
        {entry("10.1.0.1", "AA-BB-CC-00-00-01", true), entry("10.1.0.1", "aa:bb:cc:00:00:99", true),
         entry("10.1.0.2", "aa:bb:cc:00:00:02", false), entry("10.1.0.3", "not a mac", false),
         entry("10.1.0.4", "not a mac", true), entry("not an address", "aa:bb:cc:00:00:05", true),
         entry("10.1.0.9", "aa:bb:cc:00:00:09", true)});
    EXPECT_EQ(record.probed, 6);
    std::vector<ScanHost> expected = {
        {ip("10.1.0.1"), 0, std::nullopt, "aa:bb:cc:00:00:01", std::nullopt},
        {ip("10.1.0.2"), 0, std::nullopt, "aa:bb:cc:00:00:02", true},
        {ip("10.1.0.4"), 0, std::nullopt, std::nullopt, std::nullopt},  // answered, no MAC
    };
    EXPECT_EQ(record.hosts, expected);
}

IPv6 v6(const std::string& text) {
    return *IPv6::parse(text);
}

// The two families meet only in the hardware address: spellings of one MAC are one device, and
// outside text that is no address or no MAC joins nobody.
TEST(LANScan, EachDeviceGetsTheIPv6AddressesSeenWithItsMAC) {
    ScanRecord record = test::scan({test::host("10.0.0.1", "aa:bb:cc:00:00:01"),
                                    test::host("10.0.0.2", "aa:bb:cc:00:00:02"),
                                    test::host("10.0.0.3")});  // no MAC
    record.hosts[1].ipv6 = {"2001:2::dead"};                   // an earlier survey's, replaced
    std::vector<IPv6Neighbour> here = {
        {v6("2001:2::1:1"), "aa:bb:cc:00:00:01", "eth0", true},
        {v6("2001:2::1"), "aa:bb:cc:00:00:01", "eth0", true},
        {v6("2001:2::1"), "aa:bb:cc:00:00:01", "eth1", false},  // the same address twice
        {v6("2001:2::99"), "aa:bb:cc:00:00:99", "eth0", true},  // nobody's MAC
    };
    LANScanRecord::addIPv6(record, LANScanRecord::sightings(here));
    EXPECT_EQ(record.hosts[0].ipv6, (std::vector<std::string>{"2001:2::1", "2001:2::1:1"}));
    EXPECT_TRUE(record.hosts[1].ipv6.empty());
    EXPECT_TRUE(record.hosts[2].ipv6.empty());

    auto fromAgent = LANScan::sightingsFromAgent(
        {entry("2001:2::2", "AA-BB-CC-00-00-02"), entry("fe80::2", "aa:bb:cc:00:00:02"),
         entry("10.0.0.2", "aa:bb:cc:00:00:02"), entry("2001:2::3", "not a mac")});
    LANScanRecord::addIPv6(record, fromAgent);
    EXPECT_EQ(record.hosts[1].ipv6, (std::vector<std::string>{"2001:2::2", "fe80::2"}));
    EXPECT_TRUE(record.hosts[0].ipv6.empty());
}

TEST(LANScan, TheIPv6LinksAreThoseOfTheInterfacesTheNetworkIsOn) {
    std::vector<LocalInterface> interfaces = {{"eth0", network("192.168.1.5/24")},
                                              {"eth1", network("10.0.0.2/16")},
                                              {"wg0", network("172.16.0.1/30")}};
    std::vector<IPv6Survey::Link> links = {
        {"eth0", 2, {v6("fe80::1")}}, {"eth1", 3, {v6("fe80::2")}}, {"eth2", 4, {v6("fe80::3")}}};
    auto names = [&](const std::string& scanned) {
        std::vector<std::string> chosen;
        for (const auto& link : LANScanRecord::linksOf(network(scanned), interfaces, links)) {
            chosen.push_back(link.interface);
        }
        return chosen;
    };
    EXPECT_EQ(names("192.168.1.0/24"), std::vector<std::string>{"eth0"});
    EXPECT_EQ(names("192.168.1.128/25"), std::vector<std::string>{"eth0"});  // inside it
    EXPECT_EQ(names("10.0.16.0/20"), std::vector<std::string>{"eth1"});
    EXPECT_EQ(names("192.168.0.0/20"), std::vector<std::string>{"eth0"});  // around it
    EXPECT_TRUE(names("172.16.0.0/24").empty());                           // no IPv6 on wg0
    EXPECT_TRUE(names("192.168.7.0/24").empty());                          // routed, not on a link
}

TEST(LANScan, NamesEveryHostOnceWithLookupsSideBySide) {
    std::vector<ScanHost> hosts;
    for (int i = 1; i <= 200; ++i) hosts.push_back(test::host("10.0.0." + std::to_string(i)));
    ScanRecord record = test::scan(hosts);
    std::mutex mutex;
    std::multiset<std::uint32_t> asked;
    LANScanRecord::Lookup lookup = [&](std::uint32_t address) -> std::optional<std::string> {
        {
            std::lock_guard guard(mutex);
            asked.insert(address);
        }
        if (address % 2) return std::nullopt;
        return "host-" + std::to_string(address & 0xff);
    };
    test::runAwaitable(LANScanRecord::addNames(test::sharedRuntime(), record, lookup, 16));
    EXPECT_EQ(asked.size(), 200u);
    EXPECT_EQ(std::set<std::uint32_t>(asked.begin(), asked.end()).size(), 200u);
    for (const ScanHost& host : record.hosts) {
        if (host.ip % 2) {
            EXPECT_FALSE(host.name);
        } else {
            EXPECT_EQ(host.name, "host-" + std::to_string(host.ip & 0xff));
        }
    }
}

}  // namespace
}  // namespace korvel::cli
