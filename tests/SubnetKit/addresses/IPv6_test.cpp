// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv6.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

using korvel::IPv6;
using korvel::IPv6Scope;

namespace {

// These tests describe an IPv6 address held as two 64-bit halves, the upper one given first. Text
// goes through parse, which returns an empty optional on refusal, and the resulting value is then
// compared, printed, split into groups or bytes, ordered, hashed or classified. Zone suffixes,
// brackets, blanks and prefix lengths are not part of an address here and make parsing fail.
TEST(IPv6, ParsesWithTheSystemConversionOnly) {
    struct Case {
        std::string text;
        std::optional<IPv6> expected;
    };
    // The NUL case gives its length of 8 explicitly so that the text after the NUL reaches parse.
    // Cut at the NUL it would read as a valid ::1. Plain dotted IPv4 is refused, although the same
    // notation is accepted as the tail of ::ffff:192.0.2.1.
    const Case cases[] = {
        {"::1", IPv6(0, 1)},
        {"::", IPv6(0, 0)},
        {"2001:DB8::1", IPv6(0x20010db800000000, 1)},
        {"2001:0db8:0000:0000:0000:0000:0000:0001", IPv6(0x20010db800000000, 1)},
        {"::ffff:192.0.2.1", IPv6(0, 0x0000ffffc0000201)},
        {"ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", IPv6(~0ull, ~0ull)},
        {"fe80::1%en0", std::nullopt},
        {"[::1]", std::nullopt},
        {" ::1", std::nullopt},
        {"::1 ", std::nullopt},
        {"::1/128", std::nullopt},
        {"1:2:3:4:5:6:7:8:9", std::nullopt},
        {"1::2::3", std::nullopt},
        {"12345::", std::nullopt},
        {"192.0.2.1", std::nullopt},
        {std::string("::1\0junk", 8), std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        // Comparing the optionals directly covers both outcomes: an empty result equals only an
        // empty expectation.
        EXPECT_EQ(IPv6::parse(c.text), c.expected) << c.text;
    }
}

TEST(IPv6, TextFormGroupsAndBytes) {
    // Printing is canonical: lower case, no leading zeros, and the longest run of zero groups
    // shortened. In 2001:db8:0:1:0:0:0:0 that is the run of four, so the single zero stays written
    // out. IPv4-mapped addresses end in dotted form.
    const std::pair<const char*, const char*> texts[] = {
        {"2001:0db8:0000:0000:0000:0000:0000:0001", "2001:db8::1"},
        {"0:0:0:0:0:0:0:1", "::1"},
        {"FE80:0:0:0:0:0:0:1", "fe80::1"},
        {"::ffff:c000:201", "::ffff:192.0.2.1"},
        {"2001:db8:0:1:0:0:0:0", "2001:db8:0:1::"},
    };
    for (auto [input, printed] : texts) EXPECT_EQ(IPv6::parse(input)->description(), printed);

    IPv6 address = *IPv6::parse("2001:db8:1:2:3:4:5:6");
    EXPECT_EQ(address.groups(), (std::array<std::uint16_t, 8>{0x2001, 0x0db8, 1, 2, 3, 4, 5, 6}));
    // Bytes are in network order, so byte 0 is the top of the first group, and feeding them back
    // must rebuild the same address.
    EXPECT_EQ(IPv6::fromBytes(address.bytes()), address);
    EXPECT_EQ(address.bytes()[0], 0x20);
    EXPECT_EQ(address.bytes()[15], 0x06);
}

TEST(IPv6, OrdersBy128BitValueAndHashesBothHalves) {
    // The upper half decides first; even a lower half of all ones cannot outweigh it.
    EXPECT_LT(IPv6(0, ~0ull), IPv6(1, 0));
    EXPECT_LT(IPv6(1, 5), IPv6(1, 6));
    EXPECT_LT(IPv6(0x7fffffffffffffff, 0), IPv6(0x8000000000000000, 0));  // unsigned
    // The first two elements have their halves swapped and must stay distinct, while the repeated
    // one adds nothing.
    std::unordered_set<IPv6> set{IPv6(1, 2), IPv6(2, 1), IPv6(1, 2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(IPv6, ClassifiesSpecialPurposeRanges) {
    // The neighbours mark the borders: febf::1 is the last link-local group and fec0::1 is already
    // outside, 3fff::1 is still global unicast and 4000::1 is not. 2001:0: is recognised before
    // the wider global range around it, but 2001:1: is not.
    const std::pair<const char*, IPv6Scope> cases[] = {
        {"::", IPv6Scope::unspecified},
        {"::1", IPv6Scope::loopback},
        {"::2", IPv6Scope::reserved},
        {"::ffff:10.0.0.1", IPv6Scope::ipv4Mapped},
        {"fe80::1", IPv6Scope::linkLocal},
        {"febf::1", IPv6Scope::linkLocal},
        {"fec0::1", IPv6Scope::reserved},
        {"fd12::1", IPv6Scope::uniqueLocal},
        {"fc00::1", IPv6Scope::uniqueLocal},
        {"ff02::1", IPv6Scope::multicast},
        {"2001:db8::1", IPv6Scope::documentation},
        {"2001:0:1::1", IPv6Scope::teredo},
        {"2001:1::1", IPv6Scope::globalUnicast},
        {"2002:c000:0201::1", IPv6Scope::sixToFour},
        {"2001:2::1", IPv6Scope::globalUnicast},
        {"3fff::1", IPv6Scope::globalUnicast},
        {"4000::1", IPv6Scope::reserved},
    };
    for (auto [text, scope] : cases) EXPECT_EQ(IPv6::parse(text)->scope(), scope) << text;
}

}  // namespace
