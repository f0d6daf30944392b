// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv4.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <unordered_set>

using korvel::IPv4;
using korvel::IPv4Scope;

namespace {

// These tests fix how an IPv4 value behaves from text to classification. Most of them walk a table
// of inputs and expected results, stream the input into the failure message, and go through parse,
// which yields an empty optional for text it refuses. The 32-bit raw value, first octet in the
// highest byte, is the common yardstick: text forms, octets, address class, ordering, hashing and
// scope are all checked against it.
struct ParseCase {
    std::string text;
    std::optional<std::uint32_t> expected;
};

// Acceptance means four dot-separated decimal octets of 0 to 255 and nothing else, so blanks,
// signs, hex prefixes, missing parts and extra dots all end in nullopt.
TEST(IPv4, ParsesStrictDottedQuads) {
    // The NUL case passes an explicit length of 8. Built from the plain literal, the string would
    // stop after seven characters and turn into the valid address 1.2.3.4.
    const ParseCase cases[] = {
        {"192.168.1.10", 0xC0A8010A},
        {"0.0.0.0", 0},
        {"255.255.255.255", 0xFFFFFFFF},
        {"192.168.001.010", 0xC0A8010A},  // leading zeros are decimal
        {"000.0.0.0", 0},
        {"1.2.3", std::nullopt},
        {"1.2.3.4.", std::nullopt},
        {".1.2.3", std::nullopt},
        {"1..2.3", std::nullopt},
        {" 1.2.3.4", std::nullopt},
        {"1.2.3.4 ", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"1.2.3.0256", std::nullopt},
        {"256.1.1.1", std::nullopt},
        {"1.2.3.999", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"1.2.3.-4", std::nullopt},
        {"1.2.3.4.5", std::nullopt},
        {"1.2.3.\xd9\xa3", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not a digit here
        {std::string("1.2.3.4\0", 8), std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = IPv4::parse(c.text);
        if (c.expected) {
            // ASSERT leaves the test here when parsing failed, so the next line never dereferences
            // an empty optional.
            ASSERT_TRUE(parsed) << c.text;
            EXPECT_EQ(parsed->rawValue, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(parsed) << c.text;
        }
    }
}

TEST(IPv4, TextFormsOctetsAndClass) {
    struct Case {
        std::uint32_t raw;
        const char* description;
        const char* hex;
        const char* addressClass;
    };
    // The rows sit on the class borders, which follow the leading bits: 0x80000000 is the first B
    // address and 0xBFFFFFFF the last, then 0xC0000000 starts C. The hex form keeps its leading
    // zeros, as in 0x0A000001.
    const Case cases[] = {
        {0xC0A8010A, "192.168.1.10", "0xC0A8010A", "C"},
        {0x00000000, "0.0.0.0", "0x00000000", "A"},
        {0xFFFFFFFF, "255.255.255.255", "0xFFFFFFFF", "E"},
        {0x0A000001, "10.0.0.1", "0x0A000001", "A"},
        {0x7F000001, "127.0.0.1", "0x7F000001", "A"},
        {0x80000000, "128.0.0.0", "0x80000000", "B"},
        {0xBFFFFFFF, "191.255.255.255", "0xBFFFFFFF", "B"},
        {0xC0000000, "192.0.0.0", "0xC0000000", "C"},
        {0xDFFFFFFF, "223.255.255.255", "0xDFFFFFFF", "C"},
        {0xEF010101, "239.1.1.1", "0xEF010101", "D"},
        {0xF0000000, "240.0.0.0", "0xF0000000", "E"},
    };
    for (const auto& c : cases) {
        IPv4 address(c.raw);
        EXPECT_EQ(address.description(), c.description);
        EXPECT_EQ(address.hexString(), c.hex) << c.description;
        EXPECT_EQ(address.addressClass(), c.addressClass) << c.description;
        // Parsing the printed text has to give back the same address, so description and parse
        // must change together.
        EXPECT_EQ(IPv4::parse(c.description), address);
    }
    EXPECT_EQ(IPv4(0xC0A8010A).octets(), (std::array<std::uint8_t, 4>{192, 168, 1, 10}));
}

TEST(IPv4, OrdersNumericallyAndHashesByValue) {
    // As text "9..." would sort after "10...", so this pair fails if the comparison ever works on
    // strings.
    EXPECT_LT(*IPv4::parse("9.255.255.255"), *IPv4::parse("10.0.0.0"));
    EXPECT_GT(*IPv4::parse("128.0.0.0"), *IPv4::parse("127.255.255.255"));
    EXPECT_LT(*IPv4::parse("127.0.0.1"), *IPv4::parse("255.0.0.0"));  // unsigned, not signed
    // Two of the three elements are equal and must collapse into one, which needs equal values to
    // hash alike as well as compare equal.
    std::unordered_set<IPv4> set{IPv4(1), IPv4(1), IPv4(2)};
    EXPECT_EQ(set.size(), 2u);
}

TEST(IPv4, ClassifiesSpecialPurposeRanges) {
    struct Case {
        const char* address;
        IPv4Scope scope;
    };
    const Case cases[] = {
        {"255.255.255.255", IPv4Scope::limitedBroadcast},
        {"255.255.255.254", IPv4Scope::reserved},
        {"240.0.0.0", IPv4Scope::reserved},
        {"0.1.2.3", IPv4Scope::thisNetwork},
        {"0.0.0.0", IPv4Scope::thisNetwork},
        {"1.0.0.0", IPv4Scope::global},
        {"10.255.255.255", IPv4Scope::privateUse},
        {"100.63.255.255", IPv4Scope::global},
        {"100.64.0.0", IPv4Scope::sharedCGNAT},
        {"100.127.255.255", IPv4Scope::sharedCGNAT},
        {"100.128.0.0", IPv4Scope::global},
        {"127.0.0.1", IPv4Scope::loopback},
        {"169.254.10.1", IPv4Scope::linkLocal},
        {"169.255.0.1", IPv4Scope::global},
        {"172.15.255.255", IPv4Scope::global},
        {"172.16.0.0", IPv4Scope::privateUse},
        {"172.31.255.255", IPv4Scope::privateUse},
        {"172.32.0.0", IPv4Scope::global},
        {"192.0.0.8", IPv4Scope::ietfProtocol},
        {"192.0.1.1", IPv4Scope::global},
        {"192.0.2.200", IPv4Scope::documentation},
        {"192.168.255.1", IPv4Scope::privateUse},
        {"198.17.255.255", IPv4Scope::global},
        {"198.18.0.0", IPv4Scope::benchmarking},
        {"198.19.255.255", IPv4Scope::benchmarking},
        {"198.20.0.0", IPv4Scope::global},
        {"198.51.100.7", IPv4Scope::documentation},
        {"203.0.113.255", IPv4Scope::documentation},
        {"224.0.0.1", IPv4Scope::multicast},
        {"239.255.255.255", IPv4Scope::multicast},
        {"8.8.8.8", IPv4Scope::global},
    };
    for (const auto& c : cases) {
        // The parse result is used unchecked, so every address in the table must be valid.
        EXPECT_EQ(IPv4::parse(c.address)->scope(), c.scope) << c.address;
    }
}

}  // namespace
