// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv4Network.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

using korvel::IPv4;
using korvel::IPv4Network;

namespace {

// Checks the IPv4 network value by tables and single cases: parsing, mask conversion, derived
// addresses, host enumeration, containment, subnets and refused arguments. Nearly all tests build
// their values through the two small helpers, so a fault in parsing shows up in the later tests as
// well. The helpers dereference the parse result without a check and therefore take only
// well-formed literals. A network keeps the address as it was written, host bits included, and
// several expectations depend on that.
IPv4 ip(const char* text) {
    return *IPv4::parse(text);
}
IPv4Network net(const char* text) {
    return *IPv4Network::parse(text);
}

TEST(IPv4Network, ParsesSlashMaskAndLoneAddressForms) {
    struct Case {
        std::string text;
        std::optional<std::pair<const char*, int>> expected;
    };
    const Case cases[] = {
        {"10.1.2.3/8", {{"10.1.2.3", 8}}},
        {"  10.1.2.3 / 8  ", {{"10.1.2.3", 8}}},
        {"\t10.1.2.3\t/\t8\t", {{"10.1.2.3", 8}}},
        {"10.1.2.3 255.0.0.0", {{"10.1.2.3", 8}}},
        {"10.1.2.3\t255.0.0.0", {{"10.1.2.3", 8}}},
        {"10.1.2.3 0.255.255.255", {{"10.1.2.3", 8}}},  // wildcard form
        {"10.1.2.3  \n 255.0.0.0", {{"10.1.2.3", 8}}},  // runs of white space, line breaks too
        {"10.1.2.3", {{"10.1.2.3", 32}}},
        {"10.1.2.3\n", {{"10.1.2.3", 32}}},
        {"\xc2\xa0"
         "10.1.2.3/8\xe3\x80\x80",
         {{"10.1.2.3", 8}}},  // no-break and ideographic spaces
        {"\xc0\xa0"
         "10.1.2.3/8",
         std::nullopt},  // an overlong space is no space
        {"1.2.3.4/+24", {{"1.2.3.4", 24}}},
        {"1.2.3.4/-0", {{"1.2.3.4", 0}}},
        {"1.2.3.4/0", {{"1.2.3.4", 0}}},
        {"1.2.3.4/32", {{"1.2.3.4", 32}}},
        {"1.2.3.4/024", {{"1.2.3.4", 24}}},
        {"1.2.3.4 255.255.255.255", {{"1.2.3.4", 32}}},
        {"1.2.3.4 0.0.0.0", {{"1.2.3.4", 0}}},
        {"1.2.3.4/33", std::nullopt},
        {"1.2.3.4/-1", std::nullopt},
        {"1.2.3.4/", std::nullopt},
        {"1.2.3.4/x", std::nullopt},
        {"1.2.3.4/+", std::nullopt},
        {"1.2.3.4/2 4", std::nullopt},
        {"1.2.3.4/24/1", std::nullopt},
        {"1.2.3.4/99999999999999999999999", std::nullopt},
        {"/24", std::nullopt},
        {"1.2.3/24", std::nullopt},
        {"1.2.3.4\n/24", std::nullopt},  // line breaks are not trimmed around the address
        {"1.2.3.4 255.0.255.0", std::nullopt},
        {"1.2.3.4 0.255.0.255", std::nullopt},
        {"1.2.3.4 255.0.0", std::nullopt},
        {"1.2.3.4 255.0.0.0 x", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = IPv4Network::parse(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(*parsed, IPv4Network(ip(c.expected->first), c.expected->second)) << c.text;
        } else {
            // The message is evaluated only when the check fails, that is when a value exists, so
            // the dereference never meets an empty optional.
            EXPECT_FALSE(parsed) << c.text << " gave " << *parsed;
        }
    }
}

TEST(IPv4Network, PrefixLengthOfNetmasksAndWildcards) {
    // A wildcard counts by its complement: 0x000000FF inverts to 0xFFFFFF00 and gives 24,
    // 0x00000001 gives 31. Ones and zeros must each form a single run that reaches an end of the
    // word, so 0x01000000 fits neither form. The {} entries are empty optionals, which differ from
    // a prefix length of 0.
    const std::pair<std::uint32_t, std::optional<int>> cases[] = {
        {0x00000000, 0},  {0xFFFFFFFF, 32}, {0xFFFFFF00, 24}, {0x80000000, 1},
        {0xFFFFFFFE, 31}, {0x000000FF, 24}, {0x7FFFFFFF, 1},  {0x00000001, 31},
        {0xFF00FF00, {}}, {0x00FF00FF, {}}, {0xFFFFFF01, {}}, {0x01000000, {}},
    };
    for (auto [mask, expected] : cases) {
        EXPECT_EQ(IPv4Network::prefixLength(mask), expected) << IPv4(mask);
    }
}

TEST(IPv4Network, DerivedAddressesAndCountsForEveryKindOfPrefix) {
    struct Case {
        const char* network;
        const char* netmask;
        const char* wildcard;
        const char* networkAddress;
        const char* broadcast;
        const char* firstHost;
        const char* lastHost;
        // Network and broadcast address are taken off only up to /30: 256 - 2 = 254 for a /24, but
        // 2 for a /31 and 1 for a /32. 64 bits are needed because a /0 has 4294967296 addresses,
        // one more than 32 bits can hold.
        std::uint64_t usable;
        std::uint64_t addresses;
    };
    const Case cases[] = {
        {"192.168.1.77/24", "255.255.255.0", "0.0.0.255", "192.168.1.0", "192.168.1.255",
         "192.168.1.1", "192.168.1.254", 254, 256},
        {"10.0.0.0/31", "255.255.255.254", "0.0.0.1", "10.0.0.0", "10.0.0.1", "10.0.0.0",
         "10.0.0.1", 2, 2},
        {"10.0.0.5/32", "255.255.255.255", "0.0.0.0", "10.0.0.5", "10.0.0.5", "10.0.0.5",
         "10.0.0.5", 1, 1},
        {"0.0.0.0/0", "0.0.0.0", "255.255.255.255", "0.0.0.0", "255.255.255.255", "0.0.0.1",
         "255.255.255.254", 4294967294, 4294967296},
        {"10.9.8.7/30", "255.255.255.252", "0.0.0.3", "10.9.8.4", "10.9.8.7", "10.9.8.5",
         "10.9.8.6", 2, 4},
        {"172.20.33.1/20", "255.255.240.0", "0.0.15.255", "172.20.32.0", "172.20.47.255",
         "172.20.32.1", "172.20.47.254", 4094, 4096},
        {"255.255.255.255/31", "255.255.255.254", "0.0.0.1", "255.255.255.254", "255.255.255.255",
         "255.255.255.254", "255.255.255.255", 2, 2},
    };
    for (const auto& c : cases) {
        IPv4Network n = net(c.network);
        SCOPED_TRACE(c.network);
        EXPECT_EQ(n.netmask(), ip(c.netmask));
        EXPECT_EQ(n.wildcard(), ip(c.wildcard));
        EXPECT_EQ(n.networkAddress(), ip(c.networkAddress));
        EXPECT_EQ(n.broadcast(), ip(c.broadcast));
        EXPECT_EQ(n.firstHost(), ip(c.firstHost));
        EXPECT_EQ(n.lastHost(), ip(c.lastHost));
        EXPECT_EQ(n.usableHostCount(), c.usable);
        EXPECT_EQ(n.addressCount(), c.addresses);
        // Only the size and the first element are looked at, since walking the 4294967294 hosts of
        // the /0 row would take far too long; the next test walks small ranges.
        EXPECT_EQ(n.hosts().size(), c.usable);
        EXPECT_EQ(*n.hosts().begin(), ip(c.firstHost));
    }
}

TEST(IPv4Network, HostRangeEnumeratesFirstToLastInclusive) {
    // Forward iterators allow several passes over a range and work with standard algorithms such
    // as std::distance below.
    static_assert(std::forward_iterator<korvel::IPv4Range::Iterator>);
    auto list = [](const char* text) {
        std::vector<std::string> out;
        for (IPv4 a : net(text).hosts()) out.push_back(a.description());
        return out;
    };
    EXPECT_EQ(list("10.0.0.9/30"), (std::vector<std::string>{"10.0.0.9", "10.0.0.10"}));
    EXPECT_EQ(list("10.0.0.0/31"), (std::vector<std::string>{"10.0.0.0", "10.0.0.1"}));
    EXPECT_EQ(list("10.0.0.5/32"), (std::vector<std::string>{"10.0.0.5"}));
    // The range may end at the very last address without wrapping around.
    EXPECT_EQ(list("255.255.255.255/32"), (std::vector<std::string>{"255.255.255.255"}));
    EXPECT_EQ(list("255.255.255.254/31"),
              (std::vector<std::string>{"255.255.255.254", "255.255.255.255"}));
    // The network is a temporary that is gone after this statement, so the range must carry its
    // own bounds. A /20 has 4096 addresses, 4094 of them hosts.
    auto wide = net("198.18.0.0/20").hosts();
    EXPECT_EQ(std::distance(wide.begin(), wide.end()), 4094);
}

TEST(IPv4Network, UnnormalisedValueDiffersButDerivesTheSame) {
    IPv4Network stored = net("192.168.1.77/24");
    IPv4Network normal = stored.normalized();
    EXPECT_EQ(stored.description(), "192.168.1.77/24");
    EXPECT_EQ(normal.description(), "192.168.1.0/24");
    // Equality compares the stored address with its host bits, not just the network it lies in.
    EXPECT_NE(stored, normal);
    EXPECT_EQ(stored.broadcast(), normal.broadcast());
    EXPECT_EQ(stored.broadcast(), ip("192.168.1.255"));
    EXPECT_EQ(stored.firstHost(), normal.firstHost());
    EXPECT_EQ(stored.lastHost(), normal.lastHost());
    // The two extremes: /0 clears all 32 bits, /32 clears none. A 32-bit shift by 32 is undefined
    // in C++, so mask arithmetic must not rely on one here.
    EXPECT_EQ(net("1.2.3.4/0").normalized(), IPv4Network(IPv4(0), 0));
    EXPECT_EQ(net("1.2.3.4/32").normalized(), net("1.2.3.4/32"));
    // Hash and equality have to agree: the repeated value is dropped, while the normalised one
    // stays a separate key.
    std::unordered_set<IPv4Network> set{stored, normal, stored};
    EXPECT_EQ(set.size(), 2u);
}

TEST(IPv4Network, ContainsAddressesAndNetworks) {
    IPv4Network n = net("192.168.1.77/24");
    // Network and broadcast address count as contained although they are not hosts; the neighbours
    // on both sides do not.
    EXPECT_TRUE(n.contains(ip("192.168.1.0")));
    EXPECT_TRUE(n.contains(ip("192.168.1.255")));
    EXPECT_FALSE(n.contains(ip("192.168.2.0")));
    EXPECT_FALSE(n.contains(ip("192.168.0.255")));
    EXPECT_TRUE(net("0.0.0.0/0").contains(ip("255.255.255.255")));
    EXPECT_TRUE(net("10.0.0.1/32").contains(ip("10.0.0.1")));
    EXPECT_FALSE(net("10.0.0.1/32").contains(ip("10.0.0.0")));

    // Another network is contained if its prefix is at least as long and its address matches under
    // this one's mask. Host bits play no part, so a /24 contains the same /24 written with a
    // different address.
    EXPECT_TRUE(n.contains(net("192.168.1.128/25")));
    EXPECT_TRUE(n.contains(net("192.168.1.200/24")));
    EXPECT_TRUE(n.contains(net("192.168.1.9/32")));
    EXPECT_FALSE(n.contains(net("192.168.0.0/16")));  // shorter prefix
    EXPECT_FALSE(n.contains(net("192.168.2.0/25")));
    EXPECT_TRUE(net("7.7.7.7/0").contains(net("200.1.1.1/0")));
    EXPECT_TRUE(net("7.7.7.7/0").contains(net("200.1.1.1/17")));
}

TEST(IPv4Network, Subnets) {
    // The host bits 2.3 must not reach the results: subnets are counted from 10.1.0.0.
    IPv4Network n = net("10.1.2.3/16");
    EXPECT_EQ(n.subnetCount(16), 1u);
    // The count is 2 to the power of the added bits: 24 - 16 = 8 gives 256.
    EXPECT_EQ(n.subnetCount(24), 256u);
    EXPECT_EQ(n.subnetCount(32), 65536u);
    EXPECT_EQ(n.subnet(0, 16), net("10.1.0.0/16"));
    EXPECT_EQ(n.subnet(0, 24), net("10.1.0.0/24"));
    EXPECT_EQ(n.subnet(255, 24), net("10.1.255.0/24"));
    // Indexes start at 0 and step by the subnet's size: a /18 spans 16384 addresses, and 3 * 16384
    // = 49152 = 192 * 256, hence 10.1.192.0.
    EXPECT_EQ(n.subnet(3, 18), net("10.1.192.0/18"));
    EXPECT_EQ(n.subnet(65535, 32), net("10.1.255.255/32"));
    // This count exceeds 32 bits, while the last index, 4294967295, still fits.
    EXPECT_EQ(net("0.0.0.0/0").subnetCount(32), 4294967296u);
    EXPECT_EQ(net("0.0.0.0/0").subnet(0, 0), net("0.0.0.0/0"));
    EXPECT_EQ(net("0.0.0.0/0").subnet(4294967295u, 32), net("255.255.255.255/32"));
    EXPECT_EQ(net("0.0.0.0/0").subnet(1, 1), net("128.0.0.0/1"));
}

TEST(IPv4Network, ViolatedPreconditionsThrow) {
    EXPECT_THROW(IPv4Network(IPv4(0), 33), std::invalid_argument);
    EXPECT_THROW(IPv4Network(IPv4(0), -1), std::invalid_argument);
    IPv4Network n = net("10.0.0.0/16");
    // A subnet prefix may run from the network's own length, here 16, to 32.
    EXPECT_THROW(n.subnetCount(15), std::invalid_argument);
    EXPECT_THROW(n.subnetCount(33), std::invalid_argument);
    // A /16 holds 256 subnets of /24, so 255 is the last valid index and 256 is one past it.
    EXPECT_THROW(n.subnet(256, 24), std::invalid_argument);
    EXPECT_THROW(n.subnet(0, 8), std::invalid_argument);
}

}  // namespace
