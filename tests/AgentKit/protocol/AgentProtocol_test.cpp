// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentProtocol.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using AgentProtocol::Address;

// The values are written out as literals so that a changed constant fails here. 5033 is also the
// port the address cases below expect when the text names none.
TEST(AgentProtocol, Constants) {
    EXPECT_EQ(AgentProtocol::serviceType, "_korvelagent._tcp");
    EXPECT_EQ(AgentProtocol::port, 5033);
    EXPECT_EQ(AgentProtocol::version, 1);
    EXPECT_EQ(AgentProtocol::maxLineLength, 65536u);
}

// Each text is paired with the address it must give, or nullopt when it must be refused. One colon
// outside brackets separates host and port ("host:" is refused), but with several colons the whole
// text is the host, so "fe80::1" gets port 5033. Bracket contents are taken as they stand, but
// must not be empty, and only a colon with a port may follow them. Ports run from 0 to 65535; a
// leading plus is accepted, a minus is not.
TEST(AgentProtocol, ParseAddress) {
    struct Case {
        std::string text;
        std::optional<Address> expected;
    };
    const std::vector<Case> cases = {
        {"  10.0.0.5 \n", Address{"10.0.0.5", 5033}},
        {"10.0.0.5:6000", Address{"10.0.0.5", 6000}},
        {"10.0.0.5:+6000", Address{"10.0.0.5", 6000}},
        {"10.0.0.5:0", Address{"10.0.0.5", 0}},
        {"10.0.0.5:65535", Address{"10.0.0.5", 65535}},
        {"[fe80::1%en0]:6000", Address{"fe80::1%en0", 6000}},
        {"[fe80::1]", Address{"fe80::1", 5033}},
        {"[ not checked ]:1", Address{" not checked ", 1}},
        {"fe80::1", Address{"fe80::1", 5033}},
        {"fe80::1%en0", Address{"fe80::1%en0", 5033}},
        {"my_mac-mini.local", Address{"my_mac-mini.local", 5033}},
        {"Büro-Mac:7000", Address{"Büro-Mac", 7000}},
        {"\u3000werkstatt\u00a0", Address{"werkstatt", 5033}},        // Unicode spaces trimmed
        {"\u0662\u0660\u00b2", Address{"\u0662\u0660\u00b2", 5033}},  // numerics of any script
        {"", std::nullopt},
        {" \t\n", std::nullopt},
        {"[::1]x", std::nullopt},
        {"[::1]:", std::nullopt},
        {"[::1]:x", std::nullopt},
        {"[::1", std::nullopt},
        {"[]", std::nullopt},
        {"[]:5033", std::nullopt},
        {"host:", std::nullopt},
        {":5033", std::nullopt},
        {"host:70000", std::nullopt},
        {"host:65536", std::nullopt},
        {"host:-1", std::nullopt},
        {"host:+", std::nullopt},
        {"host:50 33", std::nullopt},
        {"my host", std::nullopt},
        {"user@host", std::nullopt},
        {"host/path", std::nullopt},
        {"host\u200b", std::nullopt},  // a zero-width space is neither white space nor a letter
        {"bad\xff", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // Names the failing text in the output, since the cases share the same expectations.
        SCOPED_TRACE(text);
        auto result = AgentProtocol::parseAddress(text);
        EXPECT_EQ(result.has_value(), expected.has_value());
        // Both sides must hold a value before the fields are read; a mismatch in presence has
        // already been reported above.
        if (result && expected) {
            EXPECT_EQ(result->host, expected->host);
            EXPECT_EQ(result->port, expected->port);
        }
    }
}

// Without brackets the port would merge into an IPv6 host: "fe80::1:5033" has several colons and
// would be read as a host alone. Port 0 is printed like any other and not left out.
TEST(AgentProtocol, AddressTextBracketsHostsWithColons) {
    EXPECT_EQ(AgentProtocol::addressText("192.168.1.20", 5033), "192.168.1.20:5033");
    EXPECT_EQ(AgentProtocol::addressText("fe80::1%en0", 5033), "[fe80::1%en0]:5033");
    EXPECT_EQ(AgentProtocol::addressText("fe80::1", 5033), "[fe80::1]:5033");
    EXPECT_EQ(AgentProtocol::addressText("nas.local", 0), "nas.local:0");
}

// What addressText writes, parseAddress must read back unchanged. The first address uses port 6000
// rather than 5033, so a port lost on the way could not be hidden by the default.
TEST(AgentProtocol, DisplayedAddressesParseBack) {
    for (Address address : {Address{"fe80::1%en0", 6000}, Address{"10.0.0.5", 5033}}) {
        EXPECT_EQ(
            AgentProtocol::parseAddress(AgentProtocol::addressText(address.host, address.port)),
            address);
    }
}

}  // namespace
}  // namespace korvel
