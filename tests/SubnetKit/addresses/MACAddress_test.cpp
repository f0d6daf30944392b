// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/MACAddress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// These tests pin down how written hardware addresses are brought to one form, six lower-case
// two-digit groups joined by colons, and how raw bytes are printed in that same form. Normalising
// returns an empty optional for text that does not fit or for the all-zero address, while
// formatting bytes accepts zeros as well.
TEST(MACAddress, NormalisesEveryWrittenFormAndRejectsTheRest) {
    struct Case {
        std::string text;
        std::optional<std::string> expected;
    };
    const std::string same = "aa:bb:cc:dd:ee:ff";
    // Colons and dashes may be mixed and their groups may have one digit, which is padded: a
    // becomes 0a. Without them exactly twelve hex digits are needed, with dots ignored wherever
    // they stand. Dots and colons together are refused. The literal with the no-break space is
    // split in two because the hex escape would otherwise swallow the letters that follow it.
    const Case cases[] = {
        {"AA-BB-CC-DD-EE-FF", same},
        {"aa:bb:cc:dd:ee:ff", same},
        {"aabb.ccdd.eeff", same},
        {"AABBCCDDEEFF", same},
        {"AA:bb-CC:dd-EE:ff", same},
        {"a.abbccddeeff", same},
        {"aabbccddeeff.", same},
        {" \taa:bb:cc:dd:ee:ff\t ", same},
        {"\xc2\xa0"
         "aabbccddeeff",
         same},  // a no-break space is a blank too
        {"a:b:c:d:e:f", "0a:0b:0c:0d:0e:0f"},
        {"0:1:2:3:4:5", "00:01:02:03:04:05"},
        {"ff:ff:ff:ff:ff:ff", "ff:ff:ff:ff:ff:ff"},  // broadcast is the caller's business
        {"01:00:5E:00:00:01", "01:00:5e:00:00:01"},
        {"00-00-00-00-00-00", std::nullopt},
        {"0:0:0:0:0:0", std::nullopt},
        {"000000000000", std::nullopt},
        {"aa:bb:cc:dd:ee", std::nullopt},
        {"aa:bb:cc:dd:ee:ff:00", std::nullopt},
        {"aa:bb:cc:dd:ee:fff", std::nullopt},
        {"aa::bb:cc:dd:ee", std::nullopt},
        {"aa:bb:cc:dd:ee:", std::nullopt},
        {"aa:bb:cc:dd:ee:fg", std::nullopt},
        {"aa: bb:cc:dd:ee:ff", std::nullopt},
        {"aa bb cc dd ee ff", std::nullopt},
        {"aabbccddeef", std::nullopt},
        {"aabbccddeeff0", std::nullopt},
        {"aabb ccdd eeff", std::nullopt},
        {"aabb.ccdd.eefg", std::nullopt},
        {"aa:bb:cc:dd:ee:ff\n", std::nullopt},  // a line break is not trimmed
        {"aabb.ccdd:eeff", std::nullopt},
        {"<incomplete>", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
    };
    for (const auto& c : cases) {
        // The quotes in the message make leading and trailing blanks visible when a case fails.
        EXPECT_EQ(korvel::MACAddress::normalize(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(MACAddress, FormatsBytesInTheNormalisedForm) {
    // Each byte gives two digits, so 0x0a prints as 0a with its zero.
    EXPECT_EQ(korvel::MACAddress::format({0x0a, 0x55, 0x28, 0xd4, 0x2f, 0xbf}),
              "0a:55:28:d4:2f:bf");
    // The all-zero address is refused when normalising text but is printed normally here, so the
    // check must not move into the formatting.
    EXPECT_EQ(korvel::MACAddress::format({0, 0, 0, 0, 0, 0}), "00:00:00:00:00:00");
}

}  // namespace
