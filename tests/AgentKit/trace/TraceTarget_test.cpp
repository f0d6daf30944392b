// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/trace/TraceTarget.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// A target is whatever a user pastes: an address, a host name or a whole URL. Scheme, port, path,
// brackets and a trailing dot go, and what remains is handed on unchanged.
TEST(TraceTarget, ValidateReducesPastedTargets) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // A single colon starts a port, so "nas.lan:22" loses ":22", while "2001:db8::1" comes back
    // whole; an IPv6 address needs brackets to carry a port. The last row has labels of 63, 63, 63
    // and 61 letters plus three dots, 253 in total, and still passes.
    const std::vector<Case> cases = {
        {"192.0.2.7", "192.0.2.7"},
        {"  192.0.2.7\n", "192.0.2.7"},
        {"ftp://192.0.2.7:21/pub", "192.0.2.7"},
        {"https://nas.lan/admin?x=1", "nas.lan"},
        {"[2001:db8::1]:443", "2001:db8::1"},
        {"http://[2001:db8::1]:8080/", "2001:db8::1"},
        {"[fe80::1%en0]", "fe80::1%en0"},
        {"nas.lan:22", "nas.lan"},
        {"nas.lan.", "nas.lan"},
        {"2001:db8::1", "2001:db8::1"},
        {"::ffff:192.0.2.7", "::ffff:192.0.2.7"},
        {"fe80::1%en0", "fe80::1%en0"},
        {"fe80::1%wlän0", "fe80::1%wlän0"},  // a zone may hold any letters
        {"fe80::1%", "fe80::1%"},
        {"my_host.lan", "my_host.lan"},
        {"999.1.1.1", "999.1.1.1"},
        {std::string(63, 'a') + ".lan", std::string(63, 'a') + ".lan"},
        {std::string(253, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, "."),
         std::string(253, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, ".")},
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(TraceTarget::validate(input), expected);
    }
}

TEST(TraceTarget, ValidateRejectsWhatCannotBeAHost) {
    // The 254-letter row has labels of 63, 63, 63 and 62, so its total length alone rules it out;
    // the 64-letter row fails by its label.
    const std::vector<std::string> rejected = {
        "",
        " \t\n",
        "fe80::1%en-0",
        "fe80::1%en 0",
        "g::1",
        "2001:db8::zz",
        "a..b",
        ".nas.lan",
        "-nas.lan",
        "nas-.lan",
        "nas.-lan",
        "my host.lan",
        "büro.lan",
        "admin@nas.lan",
        "nas.lan..",
        "[]",
        "http://",
        std::string(64, 'a') + ".lan",
        std::string(254, 'a').replace(63, 1, ".").replace(127, 1, ".").replace(191, 1, "."),
        "na\xffs.lan",
        "fe80::1%e\xff",
    };
    for (const auto& input : rejected) {
        SCOPED_TRACE(input);
        EXPECT_EQ(TraceTarget::validate(input), std::nullopt);
    }
}

// A zone after the address does not change the answer.
TEST(TraceTarget, IsIPv6WhenTheTargetHasAColon) {
    EXPECT_TRUE(TraceTarget::isIPv6("2001:db8::1"));
    EXPECT_TRUE(TraceTarget::isIPv6("fe80::1%en0"));
    EXPECT_FALSE(TraceTarget::isIPv6("192.0.2.7"));
    EXPECT_FALSE(TraceTarget::isIPv6("nas.lan"));
}

}  // namespace
}  // namespace korvel
