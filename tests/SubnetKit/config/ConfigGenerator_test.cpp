// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/ConfigGenerator.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using korvel::ACLAction;
using korvel::IPv4;
using korvel::IPv4Network;
using korvel::SnippetError;
using korvel::SnippetInput;
using korvel::SnippetKind;
using korvel::Vendor;
namespace ConfigGenerator = korvel::ConfigGenerator;

namespace {

// These tests check the generator that writes router and firewall configuration from one
// description of a network. Inputs are built by make, which fills in defaults and normalises; the
// generator then validates them and returns either text or an error. Two sample inputs are
// compared with complete expected texts for each vendor, and further tests examine defaults,
// names, DHCP ranges, small networks, refusals and plans separately. The last test has dnsmasq
// itself read the generated DHCP file.
IPv4 ip(const char* text) {
    return *IPv4::parse(text);
}
// Dereferences without a check, so it takes valid literals only. Host bits are kept, which lets
// the tests see whether make removes them.
IPv4Network net(const char* text) {
    return *IPv4Network::parse(text);
}

// A VLAN, two DNS servers, every other value left to its default.
SnippetInput guestInput() {
    return SnippetInput::make({.network = net("192.168.10.0/24"),
                               .name = "Gast",
                               .vlan = 20,
                               .dns = {ip("192.168.10.2"), ip("192.0.2.53")}});
}

// No VLAN and no DNS; a gateway in the middle of the pool, a denied destination, a next hop.
SnippetInput officeInput() {
    return SnippetInput::make({.network = net("10.20.30.7/26"),
                               .name = "Büro 2. OG",
                               .gateway = ip("10.20.30.33"),
                               .aclAction = ACLAction::deny,
                               .aclDestination = net("10.1.2.3/16"),
                               .nextHop = ip("10.20.30.62")});
}

// One vendor, one input and the complete text expected for them.
struct Golden {
    Vendor vendor;
    SnippetInput input;
    std::string text;
};

const Golden goldens[] = {
    {Vendor::cisco, guestInput(), R"(! Schnittstelle – 192.168.10.0/24
vlan 20
 name Gast
interface Vlan20
 description Gast
 ip address 192.168.10.1 255.255.255.0
 no shutdown

! DHCP-Server – 192.168.10.0/24
ip dhcp excluded-address 192.168.10.1 192.168.10.10
ip dhcp pool Gast
 network 192.168.10.0 255.255.255.0
 default-router 192.168.10.1
 dns-server 192.168.10.2 192.0.2.53

! Zugriffsregel – 192.168.10.0/24
ip access-list extended ACL-Gast
 permit ip 192.168.10.0 0.0.0.255 any

! Statische Route – 192.168.10.0/24
ip route 192.168.10.0 255.255.255.0 <NEXT-HOP>)"},
    {Vendor::mikrotik, guestInput(), R"(# Schnittstelle – 192.168.10.0/24
/interface vlan add name=vlan20 vlan-id=20 interface=<TRUNK-SCHNITTSTELLE>
/ip address add address=192.168.10.1/24 interface=vlan20 comment=Gast

# DHCP-Server – 192.168.10.0/24
/ip pool add name=Gast-pool ranges=192.168.10.11-192.168.10.254
/ip dhcp-server add name=Gast-dhcp interface=vlan20 address-pool=Gast-pool disabled=no
/ip dhcp-server network add address=192.168.10.0/24 gateway=192.168.10.1 dns-server=192.168.10.2,192.0.2.53

# Zugriffsregel – 192.168.10.0/24
/ip firewall address-list add list=Gast address=192.168.10.0/24
/ip firewall filter add chain=forward src-address-list=Gast action=accept comment=ACL-Gast

# Statische Route – 192.168.10.0/24
/ip route add dst-address=192.168.10.0/24 gateway=<NEXT-HOP>)"},
    {Vendor::juniper, guestInput(), R"(# Schnittstelle – 192.168.10.0/24
set vlans Gast vlan-id 20
set vlans Gast l3-interface irb.20
set interfaces irb unit 20 family inet address 192.168.10.1/24

# DHCP-Server – 192.168.10.0/24
set access address-assignment pool Gast family inet network 192.168.10.0/24
set access address-assignment pool Gast family inet range r1 low 192.168.10.11 high 192.168.10.254
set access address-assignment pool Gast family inet dhcp-attributes router 192.168.10.1
set access address-assignment pool Gast family inet dhcp-attributes name-server 192.168.10.2
set access address-assignment pool Gast family inet dhcp-attributes name-server 192.0.2.53
set system services dhcp-local-server group Gast interface irb.20

# Zugriffsregel – 192.168.10.0/24
set firewall family inet filter ACL-Gast term 1 from source-address 192.168.10.0/24
set firewall family inet filter ACL-Gast term 1 then accept

# Statische Route – 192.168.10.0/24
set routing-options static route 192.168.10.0/24 next-hop <NEXT-HOP>)"},
    {Vendor::fortigate, guestInput(), R"(# Schnittstelle – 192.168.10.0/24
config system interface
    edit "Gast"
        set vdom "root"
        set ip 192.168.10.1 255.255.255.0
        set allowaccess ping
        set vlanid 20
        set interface "<TRUNK-SCHNITTSTELLE>"
    next
end

# DHCP-Server – 192.168.10.0/24
config system dhcp server
    edit 0
        set interface "Gast"
        set default-gateway 192.168.10.1
        set netmask 255.255.255.0
        set dns-server1 192.168.10.2
        set dns-server2 192.0.2.53
        config ip-range
            edit 0
                set start-ip 192.168.10.11
                set end-ip 192.168.10.254
            next
        end
    next
end

# Zugriffsregel – 192.168.10.0/24
config firewall address
    edit "Gast"
        set subnet 192.168.10.0 255.255.255.0
    next
end
config firewall policy
    edit 0
        set name "ACL-Gast"
        set srcintf "<QUELL-INTERFACE>"
        set dstintf "<ZIEL-INTERFACE>"
        set srcaddr "Gast"
        set dstaddr "all"
        set action accept
        set schedule "always"
        set service "ALL"
    next
end

# Statische Route – 192.168.10.0/24
config router static
    edit 0
        set dst 192.168.10.0 255.255.255.0
        set gateway <NEXT-HOP>
    next
end)"},
    {Vendor::linux, guestInput(), R"(# Schnittstelle – 192.168.10.0/24
ip link add link <TRUNK-SCHNITTSTELLE> name vlan20 type vlan id 20
ip addr add 192.168.10.1/24 dev vlan20
ip link set vlan20 up

# DHCP-Server – 192.168.10.0/24
# /etc/dnsmasq.d/gast.conf
interface=vlan20
dhcp-range=192.168.10.11,192.168.10.254,255.255.255.0,12h
dhcp-option=option:router,192.168.10.1
dhcp-option=option:dns-server,192.168.10.2,192.0.2.53

# Zugriffsregel – 192.168.10.0/24
iptables -A FORWARD -s 192.168.10.0/24 -j ACCEPT

# Statische Route – 192.168.10.0/24
ip route add 192.168.10.0/24 via <NEXT-HOP>)"},
    {Vendor::cisco, officeInput(), R"(! Schnittstelle – 10.20.30.0/26
interface <SCHNITTSTELLE>
 description Bro2OG
 ip address 10.20.30.33 255.255.255.192
 no shutdown

! DHCP-Server – 10.20.30.0/26
ip dhcp excluded-address 10.20.30.1 10.20.30.10
ip dhcp excluded-address 10.20.30.33
ip dhcp pool Bro2OG
 network 10.20.30.0 255.255.255.192
 default-router 10.20.30.33

! Zugriffsregel – 10.20.30.0/26
ip access-list extended ACL-Bro2OG
 deny ip 10.20.30.0 0.0.0.63 10.1.0.0 0.0.255.255

! Statische Route – 10.20.30.0/26
ip route 10.20.30.0 255.255.255.192 10.20.30.62)"},
    {Vendor::mikrotik, officeInput(), R"(# Schnittstelle – 10.20.30.0/26
/ip address add address=10.20.30.33/26 interface=bro2og comment=Bro2OG

# DHCP-Server – 10.20.30.0/26
/ip pool add name=Bro2OG-pool ranges=10.20.30.11-10.20.30.32,10.20.30.34-10.20.30.62
/ip dhcp-server add name=Bro2OG-dhcp interface=bro2og address-pool=Bro2OG-pool disabled=no
/ip dhcp-server network add address=10.20.30.0/26 gateway=10.20.30.33

# Zugriffsregel – 10.20.30.0/26
/ip firewall address-list add list=Bro2OG address=10.20.30.0/26
/ip firewall filter add chain=forward src-address-list=Bro2OG dst-address=10.1.0.0/16 action=drop comment=ACL-Bro2OG

# Statische Route – 10.20.30.0/26
/ip route add dst-address=10.20.30.0/26 gateway=10.20.30.62)"},
    {Vendor::juniper, officeInput(), R"(# Schnittstelle – 10.20.30.0/26
set interfaces <SCHNITTSTELLE> unit 0 family inet address 10.20.30.33/26

# DHCP-Server – 10.20.30.0/26
set access address-assignment pool Bro2OG family inet network 10.20.30.0/26
set access address-assignment pool Bro2OG family inet range r1 low 10.20.30.11 high 10.20.30.32
set access address-assignment pool Bro2OG family inet range r2 low 10.20.30.34 high 10.20.30.62
set access address-assignment pool Bro2OG family inet dhcp-attributes router 10.20.30.33
set system services dhcp-local-server group Bro2OG interface <SCHNITTSTELLE>

# Zugriffsregel – 10.20.30.0/26
set firewall family inet filter ACL-Bro2OG term 1 from source-address 10.20.30.0/26
set firewall family inet filter ACL-Bro2OG term 1 from destination-address 10.1.0.0/16
set firewall family inet filter ACL-Bro2OG term 1 then discard

# Statische Route – 10.20.30.0/26
set routing-options static route 10.20.30.0/26 next-hop 10.20.30.62)"},
    {Vendor::fortigate, officeInput(), R"(# Schnittstelle – 10.20.30.0/26
config system interface
    edit "Bro2OG"
        set vdom "root"
        set ip 10.20.30.33 255.255.255.192
        set allowaccess ping
    next
end

# DHCP-Server – 10.20.30.0/26
config system dhcp server
    edit 0
        set interface "Bro2OG"
        set default-gateway 10.20.30.33
        set netmask 255.255.255.192
        config ip-range
            edit 0
                set start-ip 10.20.30.11
                set end-ip 10.20.30.32
            next
            edit 0
                set start-ip 10.20.30.34
                set end-ip 10.20.30.62
            next
        end
    next
end

# Zugriffsregel – 10.20.30.0/26
config firewall address
    edit "Bro2OG"
        set subnet 10.20.30.0 255.255.255.192
    next
    edit "Bro2OG-ZIEL"
        set subnet 10.1.0.0 255.255.0.0
    next
end
config firewall policy
    edit 0
        set name "ACL-Bro2OG"
        set srcintf "<QUELL-INTERFACE>"
        set dstintf "<ZIEL-INTERFACE>"
        set srcaddr "Bro2OG"
        set dstaddr "Bro2OG-ZIEL"
        set action deny
        set schedule "always"
        set service "ALL"
    next
end

# Statische Route – 10.20.30.0/26
config router static
    edit 0
        set dst 10.20.30.0 255.255.255.192
        set gateway 10.20.30.62
    next
end)"},
    {Vendor::linux, officeInput(), R"(# Schnittstelle – 10.20.30.0/26
ip addr add 10.20.30.33/26 dev <SCHNITTSTELLE>
ip link set <SCHNITTSTELLE> up

# DHCP-Server – 10.20.30.0/26
# /etc/dnsmasq.d/bro2og.conf
interface=<SCHNITTSTELLE>
dhcp-range=10.20.30.11,10.20.30.32,255.255.255.192,12h
dhcp-range=10.20.30.34,10.20.30.62,255.255.255.192,12h
dhcp-option=option:router,10.20.30.33

# Zugriffsregel – 10.20.30.0/26
iptables -A FORWARD -s 10.20.30.0/26 -d 10.1.0.0/16 -j DROP

# Statische Route – 10.20.30.0/26
ip route add 10.20.30.0/26 via 10.20.30.62)"},
};

TEST(ConfigGenerator, WritesEveryFamilysSnippetsFromTheirTemplates) {
    for (const Golden& golden : goldens) {
        const auto text = ConfigGenerator::all(golden.vendor, golden.input);
        // Without text there is nothing to dereference, so a refusal ends the test here and names
        // the vendor.
        ASSERT_TRUE(text) << rawValue(golden.vendor);
        EXPECT_EQ(*text, golden.text) << rawValue(golden.vendor) << " " << golden.input.name;
        // all() is the four snippets joined by one empty line.
        std::string joined;
        // The order of allSnippetKinds fixes the order of the sections, so changing that list
        // changes the combined text too.
        for (SnippetKind kind : korvel::allSnippetKinds) {
            // The separator is added only once something has been written, which leaves no empty
            // line at the start or the end.
            joined += (joined.empty() ? "" : "\n\n") +
                      ConfigGenerator::snippet(kind, golden.vendor, golden.input).value();
        }
        EXPECT_EQ(joined, *text);
    }
}

TEST(ConfigGenerator, InputDefaultsAndNormalisation) {
    // The expected numbers equal a quarter of the usable hosts, rounded down and capped at 10: a
    // /28 has 14 hosts and reserves 3, a /26 has 62 and stops at 10. Networks of /30 and smaller
    // reserve nothing.
    const std::pair<const char*, std::int64_t> reserved[] = {
        {"10.0.0.0/30", 0},  {"10.0.0.0/29", 1}, {"10.0.0.0/28", 3}, {"10.0.0.0/27", 7},
        {"10.0.0.0/26", 10}, {"10.0.0.0/8", 10}, {"10.0.0.0/31", 0}, {"10.0.0.0/32", 0},
    };
    for (auto [network, expected] : reserved) {
        EXPECT_EQ(SnippetInput::defaultReserved(net(network)), expected) << network;
    }
    const SnippetInput input =
        SnippetInput::make({.network = net("192.168.10.77/24"), .name = "x"});
    // The network is normalised in make, and the gateway is derived as the first host of the
    // network, not from the address 77 that was passed in.
    EXPECT_EQ(input.network.description(), "192.168.10.0/24");
    EXPECT_EQ(input.gateway, ip("192.168.10.1"));
    EXPECT_EQ(input.reserved, 10);
    EXPECT_EQ(input.aclAction, ACLAction::permit);
}

TEST(ConfigGenerator, SanitizedNameKeepsAsciiLettersDigitsDashAndUnderscore) {
    // Characters outside the allowed set are dropped, not replaced, so the u umlaut simply
    // vanishes. If nothing is left, LAN takes the place of the name, because an empty one would
    // leave a gap in commands that need a name.
    const std::pair<const char*, const char*> cases[] = {
        {"Büro 2. OG", "Bro2OG"}, {"   ", "LAN"},     {"ÄÖÜ", "LAN"},      {"", "LAN"},
        {"a-b_c", "a-b_c"},       {"x;y\"z|", "xyz"}, {"Ωmega9", "mega9"},
    };
    for (auto [name, expected] : cases) {
        EXPECT_EQ(ConfigGenerator::sanitizedName(name), expected) << name;
    }
}

TEST(ConfigGenerator, DhcpPoolKeepsReservedAddressesAndTheGatewayOut) {
    struct Case {
        const char* network;
        // Without a value the default applies, which is the first host.
        std::optional<const char*> gateway;
        // Unset and 0 are different: unset takes the default for the network size, 0 reserves
        // nothing. The 64-bit type allows counts larger than the address space.
        std::optional<std::int64_t> reserved;
        std::vector<std::pair<const char*, const char*>> ranges;  // empty: no pool
    };
    const Case cases[] = {
        {"192.168.10.0/24", {}, {}, {{"192.168.10.11", "192.168.10.254"}}},
        {"10.0.0.0/30", {}, {}, {{"10.0.0.2", "10.0.0.2"}}},
        {"10.0.0.0/24", "10.0.0.254", {}, {{"10.0.0.11", "10.0.0.253"}}},  // last host: shorter
        {"10.0.0.0/24", "10.0.0.11", {}, {{"10.0.0.12", "10.0.0.254"}}},   // first of pool
        {"10.0.0.0/24",
         "10.0.0.100",
         {},
         {{"10.0.0.11", "10.0.0.99"}, {"10.0.0.101", "10.0.0.254"}}},
        {"10.0.0.0/24", "10.0.0.1", 0, {{"10.0.0.2", "10.0.0.254"}}},
        {"10.0.0.0/24", {}, 253, {{"10.0.0.254", "10.0.0.254"}}},
        {"10.0.0.0/24", {}, 254, {}},
        {"255.255.255.0/24", {}, 5'000'000'000, {}},  // no 32-bit wrap-around
        {"10.0.0.0/31", {}, {}, {}},
        {"10.0.0.0/32", {}, {}, {}},
        {"10.0.0.0/30", "10.0.0.2", 0, {{"10.0.0.1", "10.0.0.1"}}},
    };
    for (const Case& c : cases) {
        SnippetInput::Fields fields{.network = net(c.network), .name = "n"};
        // Assigned only if the row names a gateway; otherwise the field stays as it is and make
        // derives the default.
        if (c.gateway) fields.gateway = ip(*c.gateway);
        fields.reserved = c.reserved;
        const SnippetInput input = SnippetInput::make(fields);
        // The ranges are compared as pairs of addresses, in order, so a missing, extra or swapped
        // part fails as well.
        std::vector<std::pair<IPv4, IPv4>> expected;
        for (auto [start, end] : c.ranges) expected.emplace_back(ip(start), ip(end));
        std::vector<std::pair<IPv4, IPv4>> actual;
        for (const auto& range : ConfigGenerator::dhcpRanges(input)) {
            actual.emplace_back(range.start, range.end);
            // Checked for each range apart from the table, so a wrong expected value cannot hide a
            // pool that hands out the gateway's address.
            EXPECT_FALSE(range.start <= input.gateway && input.gateway <= range.end) << c.network;
        }
        EXPECT_EQ(actual, expected) << c.network << " gw " << input.gateway;
        // dhcpPool must have a value exactly when dhcpRanges is not empty, so callers of either
        // one reach the same decision.
        EXPECT_EQ(ConfigGenerator::dhcpPool(input).has_value(), !c.ranges.empty()) << c.network;
    }
}

TEST(ConfigGenerator, SmallNetworksAndListsFollowTheirVendorsRules) {
    // Calls value() directly, so it is meant for inputs that pass validation.
    auto body = [](SnippetKind kind, Vendor vendor, const SnippetInput& input) {
        return ConfigGenerator::snippet(kind, vendor, input).value();
    };
    // A network without room for a pool is not an error. The snippet keeps its heading and
    // explains the gap in a comment, written with the comment sign of the respective vendor so
    // that the text can still be pasted.
    const auto tiny = SnippetInput::make({.network = net("10.0.0.8/31"), .name = "p2p"});
    EXPECT_EQ(body(SnippetKind::dhcp, Vendor::cisco, tiny),
              "! DHCP-Server – 10.0.0.8/31\n! Kein Platz für einen DHCP-Pool in 10.0.0.8/31 "
              "(mindestens /30 mit freien Adressen nötig).");
    EXPECT_EQ(body(SnippetKind::dhcp, Vendor::mikrotik,
                   SnippetInput::make({.network = net("10.0.0.9/32"), .name = "h"})),
              "# DHCP-Server – 10.0.0.9/32\n# Kein Platz für einen DHCP-Pool in 10.0.0.9/32 "
              "(mindestens /30 mit freien Adressen nötig).");

    const auto slash30 = SnippetInput::make({.network = net("10.0.0.4/30"), .name = "link"});
    EXPECT_EQ(body(SnippetKind::dhcp, Vendor::cisco, slash30),
              "! DHCP-Server – 10.0.0.4/30\nip dhcp excluded-address 10.0.0.5\nip dhcp pool link\n"
              " network 10.0.0.4 255.255.255.252\n default-router 10.0.0.5");

    std::vector<IPv4> five = {ip("192.0.2.1"), ip("192.0.2.2"), ip("192.0.2.3"), ip("192.0.2.4"),
                              ip("192.0.2.5")};
    const auto many = SnippetInput::make({.network = net("10.0.0.0/24"), .name = "d", .dns = five});
    // This vendor's template has numbered DNS entries and stops at the third, so the fourth server
    // must not appear anywhere in the text.
    const std::string forti = body(SnippetKind::dhcp, Vendor::fortigate, many);
    EXPECT_NE(forti.find("set dns-server3 192.0.2.3\n"), std::string::npos);
    EXPECT_EQ(forti.find("192.0.2.4"), std::string::npos);
    const std::string juniper = body(SnippetKind::dhcp, Vendor::juniper, many);
    // The fifth server is followed directly by the next command, which shows that the list is
    // complete and ends without an empty line.
    EXPECT_NE(juniper.find("name-server 192.0.2.5\nset system"), std::string::npos);
    // Here all servers share one line, in the order in which they were given.
    EXPECT_NE(body(SnippetKind::dhcp, Vendor::cisco, many)
                  .find("\n dns-server 192.0.2.1 192.0.2.2 192.0.2.3 192.0.2.4 192.0.2.5"),
              std::string::npos);

    // A single address is written with the keyword host instead of an address and an all-zero
    // wildcard.
    const auto host = SnippetInput::make({.network = net("10.1.2.3/32"), .name = "h"});
    EXPECT_EQ(body(SnippetKind::acl, Vendor::cisco, host),
              "! Zugriffsregel – 10.1.2.3/32\nip access-list extended ACL-h\n permit ip host "
              "10.1.2.3 any");
    // Prefix 0 matches every source, so the source becomes any, just like a destination that was
    // not given.
    const auto everything = SnippetInput::make({.network = net("0.0.0.0/0"), .name = "all"});
    EXPECT_EQ(body(SnippetKind::acl, Vendor::cisco, everything),
              "! Zugriffsregel – 0.0.0.0/0\nip access-list extended ACL-all\n permit ip any any");
}

TEST(ConfigGenerator, RefusesAnInvalidVlanOrAGatewayOutsideTheHosts) {
    struct Case {
        std::optional<int> vlan;
        std::optional<const char*> gateway;
        // An empty optional means the input is valid. Otherwise both the kind and the full message
        // are compared, so a changed wording fails here too.
        std::optional<SnippetError> error;
    };
    const Case cases[] = {
        {1, {}, std::nullopt},
        {4094, "10.0.0.254", std::nullopt},
        {0,
         {},
         SnippetError{SnippetError::Kind::invalidVLAN,
                      "Ungültige VLAN-ID 0: erlaubt sind 1 bis 4094."}},
        {4095,
         {},
         SnippetError{SnippetError::Kind::invalidVLAN,
                      "Ungültige VLAN-ID 4095: erlaubt sind 1 bis 4094."}},
        {{},
         "10.0.1.1",
         SnippetError{SnippetError::Kind::gatewayOutsideNetwork,
                      "Das Gateway 10.0.1.1 ist keine Host-Adresse im Netz 10.0.0.0/24."}},
        {{},
         "10.0.0.0",
         SnippetError{SnippetError::Kind::gatewayOutsideNetwork,
                      "Das Gateway 10.0.0.0 ist keine Host-Adresse im Netz 10.0.0.0/24."}},
        {{},
         "10.0.0.255",
         SnippetError{SnippetError::Kind::gatewayOutsideNetwork,
                      "Das Gateway 10.0.0.255 ist keine Host-Adresse im Netz 10.0.0.0/24."}},
    };
    for (const Case& c : cases) {
        SnippetInput::Fields fields{.network = net("10.0.0.0/24"), .name = "n", .vlan = c.vlan};
        if (c.gateway) fields.gateway = ip(*c.gateway);
        // make accepts bad values without complaint; they are refused only by validate and by the
        // functions that generate text.
        const SnippetInput input = SnippetInput::make(fields);
        const auto valid = ConfigGenerator::validate(input);
        // Turns the result around so that success becomes an empty optional and can be compared
        // with the expected error directly.
        EXPECT_EQ(valid ? std::nullopt : std::optional(valid.error()), c.error);
        // The rules do not depend on the vendor. A single snippet and the combined text must
        // report the same error as validate, so that no path writes text for a refused input.
        for (Vendor vendor : korvel::allVendors) {
            const auto text = ConfigGenerator::snippet(SnippetKind::interface, vendor, input);
            EXPECT_EQ(text ? std::nullopt : std::optional(text.error()), c.error);
            const auto all = ConfigGenerator::all(vendor, input);
            EXPECT_EQ(all ? std::nullopt : std::optional(all.error()), c.error);
        }
    }
}

TEST(ConfigGenerator, InterfacesOfAPlanUseEachAllocationsFirstHost) {
    const auto plan = korvel::VLSM::plan(
        net("10.0.0.0/24"), std::vector<korvel::VLSM::Request>{{"Büro", 50}, {"Lager", 10}});
    // The allocations exist only if the plan succeeded, so a failure has to stop the test before
    // they are read.
    ASSERT_TRUE(plan);
    EXPECT_EQ(ConfigGenerator::interfaces(plan->allocations, Vendor::linux),
              "# Schnittstelle – 10.0.0.0/26\nip addr add 10.0.0.1/26 dev <SCHNITTSTELLE>\n"
              "ip link set <SCHNITTSTELLE> up\n\n"
              "# Schnittstelle – 10.0.0.64/28\nip addr add 10.0.0.65/28 dev <SCHNITTSTELLE>\n"
              "ip link set <SCHNITTSTELLE> up");
    // No allocations give an empty text, without even a heading.
    EXPECT_EQ(ConfigGenerator::interfaces({}, Vendor::cisco), "");
}

// dnsmasq parses the Linux DHCP snippets as the configuration file they claim to be.
TEST(ConfigGenerator, LinuxDhcpSnippetPassesDnsmasqTest) {
    korvel::test::TempDir dir;
    // The two inputs cover a file with one range, a VLAN interface and DNS servers, and one with
    // two ranges and an interface placeholder, which also has to pass the syntax check.
    for (const SnippetInput& input : {guestInput(), officeInput()}) {
        // Both rounds use the same path; opening the stream truncates the file, so nothing of the
        // first snippet remains in the second.
        const auto path = dir.path() / "snippet.conf";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before dnsmasq reads it.
        std::ofstream(path)
            << ConfigGenerator::snippet(SnippetKind::dhcp, Vendor::linux, input).value() << '\n';
        // With --test dnsmasq only checks the syntax and exits, and -C makes it read this file
        // instead of the system's own configuration.
        const auto result = korvel::test::runProgram({"dnsmasq", "--test", "-C", path.string()});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        EXPECT_NE(result.output.find("syntax check OK"), std::string::npos) << result.output;
    }
    // The check is real: a broken range fails it.
    const auto broken = dir.path() / "broken.conf";
    std::ofstream(broken) << "dhcp-range=10.0.0.11,10.0.0.x,255.255.255.0,12h\n";
    EXPECT_NE(korvel::test::runProgram({"dnsmasq", "--test", "-C", broken.string()}).exitCode, 0);
}

}  // namespace
