// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/aggregation/NetworkListLine.h"

#include <gtest/gtest.h>

#include <string>

using korvel::IPv4;
using korvel::NetworkListLine;

namespace {

// This test feeds single lines of a network list to the parser and checks how each is classified:
// an entry, blank, or invalid. A network, a lone address and an explicit range all end up as an
// inclusive pair of first and last address, so the same two comparisons serve each accepted
// notation. Comments and surrounding blanks, including a carriage return, are removed before the
// line is judged.
TEST(NetworkListLine, ReadsNetworksRangesCommentsAndBlankLines) {
    using Kind = NetworkListLine::Kind;
    struct Case {
        std::string line;
        Kind kind;
        // Only entry rows fill in the two addresses; for the other kinds they stay null and must
        // not be read.
        const char* first = nullptr;
        const char* last = nullptr;
    };
    const Case cases[] = {
        {"10.0.0.0/8", Kind::entry, "10.0.0.0", "10.255.255.255"},
        {"10.1.2.3/24", Kind::entry, "10.1.2.0", "10.1.2.255"},  // host bits dropped
        {"  10.1.2.0/24  # office\r", Kind::entry, "10.1.2.0", "10.1.2.255"},
        {"10.1.2.0/255.255.255.0", Kind::entry, "10.1.2.0", "10.1.2.255"},
        {"10.1.2.0 / 255.255.254.0", Kind::entry, "10.1.2.0", "10.1.3.255"},
        {"10.1.2.0 255.255.255.0", Kind::entry, "10.1.2.0", "10.1.2.255"},
        {"10.1.2.9", Kind::entry, "10.1.2.9", "10.1.2.9"},
        {"10.0.0.5 - 10.0.0.20", Kind::entry, "10.0.0.5", "10.0.0.20"},
        {"10.0.0.5-10.0.0.5", Kind::entry, "10.0.0.5", "10.0.0.5"},
        {"0.0.0.0/0", Kind::entry, "0.0.0.0", "255.255.255.255"},
        {"", Kind::blank},
        {"   \t", Kind::blank},
        {"# just a comment", Kind::blank},
        {"\r", Kind::blank},
        {"10.0.0.20 - 10.0.0.5", Kind::invalid},
        {"10.0.0.0/33", Kind::invalid},
        {"10.0.0.0/255.0.255.0", Kind::invalid},
        {"10.0.0/8", Kind::invalid},
        {"example.com", Kind::invalid},
        {"10.0.0.1 10.0.0.2 10.0.0.3", Kind::invalid},
        {"10.0.0.1 -", Kind::invalid},
        {"- 10.0.0.1", Kind::invalid},
        {"10.0.0.0/8/8", Kind::invalid},
    };
    for (const Case& c : cases) {
        const NetworkListLine parsed = NetworkListLine::parse(c.line);
        EXPECT_EQ(parsed.kind, c.kind) << '"' << c.line << '"';
        // Both kinds are checked because a mismatch above does not end the test. The range is
        // compared only if the parser produced an entry and the row has addresses to compare with.
        if (c.kind == Kind::entry && parsed.kind == Kind::entry) {
            EXPECT_EQ(parsed.range.first, *IPv4::parse(c.first)) << c.line;
            EXPECT_EQ(parsed.range.last, *IPv4::parse(c.last)) << c.line;
        }
    }
}

}  // namespace
