// SPDX-License-Identifier: Apache-2.0
// Which links an IPv6 survey covers and what it makes of the table it reads.
#include "ProbeKit/survey/IPv6Survey.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using korvel::IPv6;
using korvel::IPv6Neighbour;
using korvel::IPv6Scope;
using korvel::LocalIPv6;
namespace IPv6Survey = korvel::IPv6Survey;
using IPv6Survey::InterfaceError;
using IPv6Survey::Link;

namespace {

IPv6 v6(const char* text) {
    // The text must be a valid address, as the parse result is dereferenced unchecked.
    return *IPv6::parse(text);
}

// The scope is computed from the address, so a test row cannot contradict itself.
LocalIPv6 local(const char* interface, const char* address) {
    return {interface, address, 64, v6(address).scope()};
}

// By default an entry is on eth0 and only known from the table. Expected rows that answered must
// therefore say so explicitly.
IPv6Neighbour rec(const char* address, const char* mac, const char* interface = "eth0",
                  bool answered = false) {
    return {v6(address), mac, std::string(interface), answered};
}

std::string describe(const std::vector<IPv6Neighbour>& entries) {
    std::ostringstream out;
    for (const auto& e : entries) {
        out << e.address << ' ' << e.mac << ' ' << e.interface.value_or("-") << ' '
            << (e.answered ? "answered" : "table") << '\n';
    }
    return out.str();
}

// Folds success and failure into one text, so that a single table can expect either. Links become
// lines such as "eth1: fe80::1", errors become a bare word, and a success without links becomes
// the empty string.
std::string describe(const korvel::Expected<std::vector<Link>, InterfaceError>& selected) {
    if (!selected) return selected.error() == InterfaceError::unknown ? "unknown" : "noIPv6";
    std::ostringstream out;
    for (const auto& link : *selected) {
        out << link.interface << ':';
        for (const auto& source : link.sources) out << ' ' << source;
        out << '\n';
    }
    return out.str();
}

// The interfaces of the address list below that exist.
bool exists(const std::string& name) {
    // wg0 and eth9 exist although neither can be surveyed. This is what separates "noIPv6" from
    // "unknown", which eth7 and the empty name get.
    return name == "eth0" || name == "eth1" || name == "wg0" || name == "eth9";
}

TEST(IPv6Survey, SelectsLinksWithALinkLocalAddressAndSendsFromEachOfTheirAddresses) {
    const std::vector<LocalIPv6> addresses = {
        local("eth0", "2001:2:0:16::1"),
        local("wg0", "2001:2:0:99::1"),  // a tunnel: no link-local address
        local("eth0", "fe80::4b:ff:fe00:601"),
        local("eth0", "fd00::1"),
        local("eth1", "fe80::1"),
        local("eth0", "2001:2:0:16::1"),  // listed twice
        local("eth9", "ff02::1"),         // no source
    };
    struct Case {
        const char* name;
        std::optional<std::string> interface;
        std::string expected;
    };
    // In the first row eth0 starts with its link-local address although that is listed third. Its
    // other addresses follow in list order, and the one listed twice appears once. wg0 and eth9
    // are left out silently here, and become an error only when asked for by name.
    const Case cases[] = {
        {"all LAN links", std::nullopt,
         "eth0: fe80::4b:ff:fe00:601 2001:2:0:16::1 fd00::1\neth1: fe80::1\n"},
        {"the one named", "eth1", "eth1: fe80::1\n"},
        {"a tunnel is no LAN link", "wg0", "noIPv6"},
        {"an interface without usable address", "eth9", "noIPv6"},
        {"no interface of that name", "eth7", "unknown"},
        {"the empty name", "", "unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describe(IPv6Survey::selectLinks(addresses, c.interface, exists)), c.expected);
    }
    // Without a name, having no link to survey is an empty success and not an error.
    EXPECT_EQ(describe(IPv6Survey::selectLinks({}, std::nullopt, exists)), "");
}

TEST(IPv6Survey, DropsLinkLocalDuplicatesOfDevicesListedWithAnotherAddress) {
    // eth1 is put before eth0 on purpose: the result must follow the order of this list, not the
    // interface names or the table.
    const std::vector<Link> surveyed = {{"eth1", 3, {}}, {"eth0", 2, {}}};
    const std::vector<IPv6Neighbour> table = {
        rec("fe80::a", "02:00:00:00:00:0a"),  // also global on eth0: dropped
        rec("2001:2:0:16::a", "02:00:00:00:00:0a"),
        rec("2001:2:0:16::b", "02:00:00:00:00:0a"),   // a second global address: kept
        rec("fe80::b", "02:00:00:00:00:0b"),          // link-local only: kept
        rec("fe80::a", "02:00:00:00:00:0a", "eth1"),  // same device seen on another link: kept
        rec("fe80::c", "02:00:00:00:00:0c"),          // another device's global, not its own
        rec("fd00::c", "02:00:00:00:00:0d"),
        rec("fe80::e", "02:00:00:00:00:0e", "eth2"),                // a link not surveyed
        {v6("fe80::f"), "02:00:00:00:00:0f", std::nullopt, false},  // interface gone
        rec("2001:2:0:16::a", "02:00:00:00:00:0a"),                 // read twice
    };
    // An answer counts for its address and interface together. fd00::c answered on eth1, so its
    // entry on eth0 stays unanswered; likewise the answer of fe80::a on eth0 does not mark the
    // entry on eth1.
    const std::set<IPv6Survey::Answer> answered = {
        {v6("2001:2:0:16::a"), "eth0"},
        {v6("fe80::b"), "eth0"},
        {v6("fe80::a"), "eth0"},  // answered, but its device is listed globally
        {v6("fd00::c"), "eth1"},  // the answer of another link
    };
    // Ten rows shrink to six: the link-local duplicate on eth0, the link not surveyed, the entry
    // without interface and the second read go. Within eth0 the rows are in address order, which
    // moves fd00::c ahead of fe80::b although the table lists it later.
    EXPECT_EQ(describe(IPv6Survey::neighbours(table, surveyed, answered)),
              describe({
                  rec("fe80::a", "02:00:00:00:00:0a", "eth1"),
                  rec("2001:2:0:16::a", "02:00:00:00:00:0a", "eth0", true),
                  rec("2001:2:0:16::b", "02:00:00:00:00:0a"),
                  rec("fd00::c", "02:00:00:00:00:0d"),
                  rec("fe80::b", "02:00:00:00:00:0b", "eth0", true),
                  rec("fe80::c", "02:00:00:00:00:0c"),
              }));
    // With no surveyed link no entry belongs to the result, whatever the table and the answers
    // hold.
    EXPECT_TRUE(IPv6Survey::neighbours(table, {}, answered).empty());
}

}  // namespace
