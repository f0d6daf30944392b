// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv6Network.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

using korvel::IPv6;
using korvel::IPv6Network;

namespace {

// These tests cover an IPv6 address paired with a prefix length, from parsing through derived
// addresses to splitting into subnets. Two small helpers turn literals into values, and the tables
// compare those with what the class computes. A network keeps the host bits it was given until it
// is normalised, while its first and last address, membership and subnets depend on the prefix
// bits alone. Many cases sit around prefix 64, where a calculation crosses from the upper 64-bit
// half to the lower one.
IPv6 ip(const char* text) {
    return *IPv6::parse(text);
}
// Dereferences the parse result without a check, so it is only for literals known to be valid.
// Host bits in the text survive into the returned network.
IPv6Network net(const char* text) {
    return *IPv6Network::parse(text);
}

TEST(IPv6Network, Parses) {
    struct Case {
        std::string text;
        std::optional<std::pair<const char*, int>> expected;
    };
    // A missing prefix means 128, a sign is allowed as long as the number stays within 0 to 128,
    // and blanks may surround both the address and the slash. A no-break space counts as such a
    // blank, but a trailing line feed makes the text invalid.
    const Case cases[] = {
        {"2001:db8::1/64", {{"2001:db8::1", 64}}},
        {" \t2001:db8::1 / 64 \t", {{"2001:db8::1", 64}}},
        {"fe80::1", {{"fe80::1", 128}}},
        {"::/0", {{"::", 0}}},
        {"::/-0", {{"::", 0}}},
        {"::/+128", {{"::", 128}}},
        {"\xc2\xa0::1/128", {{"::1", 128}}},
        {"2001:db8::/129", std::nullopt},
        {"2001:db8::/-1", std::nullopt},
        {"2001:db8::/", std::nullopt},
        {"2001:db8::/x", std::nullopt},
        {"2001:db8::/64/1", std::nullopt},
        {"2001:db8::1 ffff::", std::nullopt},  // no netmask form
        {"fe80::1%eth0/64", std::nullopt},
        {"2001:db8::1/64\n", std::nullopt},  // line breaks are not trimmed
        {"/64", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = IPv6Network::parse(c.text);
        if (c.expected) {
            ASSERT_TRUE(parsed) << c.text;
            // Comparing whole networks checks the prefix and the host bits together:
            // 2001:db8::1/64 must not come back as 2001:db8::/64.
            EXPECT_EQ(*parsed, IPv6Network(ip(c.expected->first), c.expected->second)) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
}

TEST(IPv6Network, KeepsHostBitsAndNormalises) {
    IPv6Network n = net("2001:db8::1/64");
    EXPECT_EQ(n.address(), ip("2001:db8::1"));
    EXPECT_EQ(n.description(), "2001:db8::1/64");
    EXPECT_EQ(n.normalized().description(), "2001:db8::/64");
    // Equality includes the host bits, so a network and its normalised form are two different set
    // members below, even though they cover the same addresses.
    EXPECT_NE(n, n.normalized());
    std::unordered_set<IPv6Network> set{n, n.normalized(), n};
    EXPECT_EQ(set.size(), 2u);
}

TEST(IPv6Network, DerivedAddressesAcrossTheHalves) {
    struct Case {
        const char* network;
        const char* networkAddress;
        const char* lastAddress;
    };
    // With /65 the prefix ends on the top bit of the fifth group. Group 3 has that bit clear, so
    // the range ends at 7fff:...; group 8003 has it set, so the range starts at 8000:: and ends at
    // ffff:.... With /63 the last bit of the fourth group is a host bit, and 2 grows to the range
    // 2 to 3.
    const Case cases[] = {
        {"2001:db8::/32", "2001:db8::", "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8:1:2:3:4:5:6/128", "2001:db8:1:2:3:4:5:6", "2001:db8:1:2:3:4:5:6"},
        {"2001:db8:1:2:3:4:5:6/0", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
        {"2001:db8:1:2:3:4:5:6/64", "2001:db8:1:2::", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
        {"2001:db8:1:2:3:4:5:6/65", "2001:db8:1:2::", "2001:db8:1:2:7fff:ffff:ffff:ffff"},
        {"2001:db8:1:2:8003:4:5:6/65", "2001:db8:1:2:8000::", "2001:db8:1:2:ffff:ffff:ffff:ffff"},
        {"2001:db8:1:2:3:4:5:6/63", "2001:db8:1:2::", "2001:db8:1:3:ffff:ffff:ffff:ffff"},
        {"fe80::1/10", "fe80::", "febf:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
    };
    for (const auto& c : cases) {
        IPv6Network n = net(c.network);
        EXPECT_EQ(n.networkAddress(), ip(c.networkAddress)) << c.network;
        EXPECT_EQ(n.lastAddress(), ip(c.lastAddress)) << c.network;
        // Both ends of the range belong to the network, also for /128, where they are the same
        // address, and for /0.
        EXPECT_TRUE(n.contains(n.networkAddress())) << c.network;
        EXPECT_TRUE(n.contains(n.lastAddress())) << c.network;
    }
}

TEST(IPv6Network, AddressCountInDecimal) {
    // The count is 2 to the power of 128 minus the prefix. From /64 downwards it no longer fits 64
    // bits, which is why it is compared as decimal text.
    const std::pair<int, const char*> cases[] = {
        {128, "1"},
        {127, "2"},
        {120, "256"},
        {64, "18446744073709551616"},
        {0, "340282366920938463463374607431768211456"},
    };
    for (auto [prefix, text] : cases) {
        EXPECT_EQ(IPv6Network(IPv6(), prefix).addressCountText(), text) << prefix;
    }
}

TEST(IPv6Network, ContainsComparesOnlyThePrefixBits) {
    // The host bits 77 play no part in the comparison. Only the first 65 bits count, so 8000:: in
    // the lower half is already outside although the upper half matches.
    IPv6Network n = net("2001:db8:1:2::77/65");
    EXPECT_TRUE(n.contains(ip("2001:db8:1:2::")));
    EXPECT_TRUE(n.contains(ip("2001:db8:1:2:7fff:ffff:ffff:ffff")));
    EXPECT_FALSE(n.contains(ip("2001:db8:1:2:8000::")));
    EXPECT_FALSE(n.contains(ip("2001:db8:1:3::")));
    EXPECT_TRUE(net("::/0").contains(ip("ffff::1")));
    EXPECT_TRUE(net("::1").contains(ip("::1")));
    EXPECT_FALSE(net("::1").contains(ip("::")));
}

TEST(IPv6Network, Subnets) {
    IPv6Network n = net("2001:db8::/32");
    EXPECT_EQ(n.subnet(0, 32), net("2001:db8::/32"));
    // The index is counted in units of the new prefix: 5 at /48 lands in the third group and gives
    // 2001:db8:5::.
    EXPECT_EQ(n.subnet(5, 48), net("2001:db8:5::/48"));
    EXPECT_EQ(n.subnet(0xabcd, 64), net("2001:db8:0:abcd::/64"));
    // At /65 the lowest index bit is the first bit of the lower half, so index 1 becomes 8000 in
    // the fifth group and leaves the upper half unchanged.
    EXPECT_EQ(n.subnet(1, 65), net("2001:db8::8000:0:0:0/65"));
    // Between /32 and /96 lie exactly 64 bits. The index fills them all, its upper 32 bits going
    // to the upper half and its lower 32 bits to the lower one.
    EXPECT_EQ(n.subnet(0x1234567812345678, 96), net("2001:db8:1234:5678:1234:5678::/96"));
    EXPECT_EQ(n.subnet(7, 128), net("2001:db8::7/128"));
    EXPECT_EQ(net("::/0").subnet(0, 0), net("::/0"));
    EXPECT_EQ(net("::/0").subnet(1, 1), net("8000::/1"));
    // A subnet may not be larger than its parent, so /31 inside a /32 throws, as does a prefix
    // beyond 128. The constructor guards the same 0 to 128 range.
    EXPECT_THROW(n.subnet(0, 31), std::invalid_argument);
    EXPECT_THROW(n.subnet(0, 129), std::invalid_argument);
    EXPECT_THROW(IPv6Network(IPv6(), 129), std::invalid_argument);
    EXPECT_THROW(IPv6Network(IPv6(), -1), std::invalid_argument);
}

}  // namespace
