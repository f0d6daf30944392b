// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/interfaces/LocalNetwork.h"

#include "support/labs/NetLab.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_set>

using korvel::IPv4;
using korvel::IPv4Network;
using korvel::IPv6Scope;
using korvel::LocalInterface;
using korvel::LocalIPv6;
namespace LocalNetwork = korvel::LocalNetwork;

namespace {

// An interface address list built by hand, linked like the one getifaddrs returns.
class InterfaceList {
  public:
    // Up and with carrier. Entries that lack one of the two spell out their flags instead.
    static constexpr unsigned up = IFF_UP | IFF_RUNNING;

    // An entry without an address, as a tun link's AF_PACKET entry.
    void bare(const char* name, unsigned flags) { add(name, flags, nullptr, nullptr); }
    // Only the family is filled in, which is enough to have an entry that is neither IPv4 nor
    // IPv6.
    void packet(const char* name, unsigned flags) {
        sockaddr_storage& address = storage();
        address.ss_family = AF_PACKET;
        add(name, flags, &address, nullptr);
    }
    // A null mask stays a null ifa_netmask, so a test can offer an entry without a netmask.
    void v4(const char* name, unsigned flags, const char* address, const char* mask) {
        add(name, flags, v4Address(address), mask ? v4Address(mask) : nullptr);
    }
    void v6(const char* name, unsigned flags, const char* address, const char* mask) {
        add(name, flags, v6Address(address), mask ? v6Address(mask) : nullptr);
    }
    // The pointer leads into this object and is valid only while the list lives. An empty list
    // gives null, as the head of an empty linked list.
    const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

  private:
    // Starts zeroed, so fields that a caller doesn't set, such as port and scope id, are 0.
    sockaddr_storage& storage() { return storage_.emplace_back(sockaddr_storage{}); }
    sockaddr_storage* v4Address(const char* text) {
        sockaddr_storage& s = storage();
        auto* in = reinterpret_cast<sockaddr_in*>(&s);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, text, &in->sin_addr);
        return &s;
    }
    sockaddr_storage* v6Address(const char* text) {
        sockaddr_storage& s = storage();
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&s);
        in6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, text, &in6->sin6_addr);
        return &s;
    }
    // The entry keeps the name pointer and does not copy the text, so names must outlive the list;
    // the string literals used here do. The address and mask must come from storage().
    void add(const char* name, unsigned flags, sockaddr_storage* address, sockaddr_storage* mask) {
        ifaddrs entry{};
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_flags = flags;
        entry.ifa_addr = reinterpret_cast<sockaddr*>(address);
        entry.ifa_netmask = reinterpret_cast<sockaddr*>(mask);
        entries_.push_back(entry);
        // The link is set after the push, because it must point at the element inside the deque
        // and not at the local copy. The new last entry keeps a null ifa_next, which ends the
        // list.
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entries_.back();
    }
    std::deque<sockaddr_storage> storage_;  // deques keep element addresses stable
    // Each entry points to its successor and into storage_, so a copied list would still lead into
    // the original.
    std::deque<ifaddrs> entries_;
};

LocalInterface v4(const char* name, const char* network) {
    return {name, *IPv4Network::parse(network)};
}

// Each entry breaks at most one or two of the rules, and the survivors must come out in list
// order, with one result per address and not per interface.
TEST(LocalNetwork, SelectsUpNonLoopbackIPv4WithAContiguousMaskBelow32) {
    InterfaceList list;
    list.bare("tun0", InterfaceList::up | IFF_POINTOPOINT);  // no address at all
    list.packet("eth0", InterfaceList::up);
    list.v4("lo", InterfaceList::up | IFF_LOOPBACK, "127.0.0.1", "255.0.0.0");
    list.v4("eth0", InterfaceList::up, "192.168.1.77", "255.255.255.0");
    list.v4("eth0", InterfaceList::up, "10.0.0.5", "255.0.0.0");  // second address
    list.v4("eth1", IFF_BROADCAST, "10.1.0.1", "255.255.0.0");    // down
    // A mask of 32 one-bits names a single host and is dropped; the /30 on the next line is still
    // listed.
    list.v4("tun0", InterfaceList::up | IFF_POINTOPOINT, "10.8.0.1", "255.255.255.255");
    // IFF_RUNNING is missing here, yet the entry is expected in the result: being up is what
    // counts, not having carrier.
    list.v4("tun1", IFF_UP | IFF_POINTOPOINT, "10.9.0.1", "255.255.255.252");  // no carrier
    list.v4("eth2", InterfaceList::up, "10.2.0.1", "255.0.255.0");             // not contiguous
    // The inverted mask has its 8 one-bits at the low end, so it is read as 32 - 8 = 24 and the
    // entry is listed as /24.
    list.v4("eth2", InterfaceList::up, "10.3.0.1", "0.0.0.255");               // wildcard form
    list.v4("eth3", InterfaceList::up, "169.254.7.7", "255.255.0.0");          // self-assigned
    list.v4("eth3", InterfaceList::up, "10.4.0.1", nullptr);                   // no netmask
    list.v6("eth0", InterfaceList::up, "fe80::1", "ffff:ffff:ffff:ffff::");

    EXPECT_EQ(LocalNetwork::interfaces(list.head()),
              (std::vector<LocalInterface>{v4("eth0", "192.168.1.77/24"), v4("eth0", "10.0.0.5/8"),
                                           v4("tun1", "10.9.0.1/30"), v4("eth2", "10.3.0.1/24")}));
    EXPECT_TRUE(LocalNetwork::interfaces(nullptr).empty());
}

// Link-local and unique local addresses count here too, unlike self-assigned IPv4 ones. Loopback,
// links that are down and entries without a netmask are still left out.
TEST(LocalNetwork, ListsEveryIPv6AddressOfUpInterfacesWithPrefixAndScope) {
    InterfaceList list;
    list.bare("tun0", InterfaceList::up);
    list.v4("eth0", InterfaceList::up, "192.168.1.77", "255.255.255.0");
    list.v6("lo", InterfaceList::up | IFF_LOOPBACK, "::1",
            "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff");
    // The address passes through its binary form, so the result is the canonical lower-case text
    // 2001:db8::1, whatever spelling went in.
    list.v6("eth0", InterfaceList::up, "2001:DB8::0:1", "ffff:ffff:ffff:ffff::");
    list.v6("eth0", InterfaceList::up, "fe80::1", "ffff:ffff:ffff:ffff::");
    list.v6("eth1", IFF_BROADCAST, "fd00::1", "ffff:ffff:ffff:ffff::");  // down
    // The mask has two groups of 16 one-bits with a gap between them, which gives 32. A gap rules
    // out an IPv4 entry, but not an IPv6 one.
    list.v6("tun0", InterfaceList::up, "fd00::2", "ffff:0:ffff::");      // one-bits counted
    list.v6("tun0", InterfaceList::up, "2001:2::9", nullptr);            // no netmask

    EXPECT_EQ(LocalNetwork::ipv6Addresses(list.head()),
              (std::vector<LocalIPv6>{{"eth0", "2001:db8::1", 64, IPv6Scope::documentation},
                                      {"eth0", "fe80::1", 64, IPv6Scope::linkLocal},
                                      {"tun0", "fd00::2", 32, IPv6Scope::uniqueLocal}}));
}

TEST(LocalNetwork, IdentitiesAndHashing) {
    LocalInterface a = v4("eth0", "10.0.0.1/8"), b = v4("eth0", "10.0.0.2/8");
    // The id is the same for two addresses of one interface in the same network, while equality
    // also looks at the host part. Code that uses the id as a key would therefore merge a and b.
    EXPECT_EQ(a.id(), b.id());
    EXPECT_NE(a, b);
    EXPECT_EQ((std::unordered_set<LocalInterface>{a, b, a}.size()), 2u);
    LocalIPv6 c{"eth0", "fe80::1", 64, IPv6Scope::linkLocal};
    // Here the id is the interface name followed directly by the address, so it differs for each
    // address of an interface.
    EXPECT_EQ(c.id(), "eth0fe80::1");
    EXPECT_EQ((std::unordered_set<LocalIPv6>{c, c}.size()), 1u);
}

// Reads the real interfaces of the machine, so only rules that hold on any host are checked. With
// no interface listed, the loops simply have nothing to do.
TEST(LocalNetwork, NeverListsLoopbackOfThisMachine) {
    for (const auto& entry : LocalNetwork::interfaces()) {
        EXPECT_FALSE(IPv4Network::parse("127.0.0.0/8")->contains(entry.network.address()))
            << entry.name;
        EXPECT_LT(entry.network.prefix(), 32);
    }
    for (const auto& entry : LocalNetwork::ipv6Addresses()) EXPECT_NE(entry.address, "::1");
}

// Inside the lab host: a veth with several addresses, its peer down, and a tun without carrier
// that has a point-to-point peer and a /30.
TEST(LocalNetwork, DISABLED_InsideLabHost) {
    ASSERT_TRUE(korvel::test::insideLab());
    EXPECT_EQ(
        LocalNetwork::interfaces(),
        (std::vector<LocalInterface>{v4("eth0", "198.18.5.1/24"), v4("eth0", "198.18.5.77/24"),
                                     v4("tn0", "198.18.9.1/30")}));
    auto v6 = LocalNetwork::ipv6Addresses();
    // The order in which the kernel lists IPv6 addresses is not part of the check, so both sides
    // are in id order: 2001, then fd00, then fe80.
    std::sort(v6.begin(), v6.end(), [](auto& x, auto& y) { return x.id() < y.id(); });
    EXPECT_EQ(v6, (std::vector<LocalIPv6>{{"eth0", "2001:2:0:5::1", 64, IPv6Scope::globalUnicast},
                                          {"eth0", "fd00:2::5", 48, IPv6Scope::uniqueLocal},
                                          {"eth0", "fe80::5", 64, IPv6Scope::linkLocal}}));
}

// Prepares a namespace whose interfaces are all known, then runs DISABLED_InsideLabHost in it. The
// addresses here and the lists expected there must be changed together.
TEST(LocalNetwork, ReadsTheKernelInterfaceListOfALabHost) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::NetLab lab;
    std::string host = lab.addHost("ifs");
    // Fixed link-local addresses: no automatic ones from random hardware addresses.
    lab.ip(host, {"link", "add", "eth0", "type", "veth", "peer", "name", "p0"});
    lab.ip(host, {"tuntap", "add", "dev", "tn0", "mode", "tun"});
    // Has to come before the links are set up, since that is when the kernel would generate a
    // link-local address.
    for (const char* link : {"eth0", "p0", "tn0"})
        lab.ip(host, {"link", "set", link, "addrgenmode", "none"});
    for (const char* address :
         {"198.18.5.1/24", "198.18.5.77/24", "198.18.6.1/32", "169.254.3.3/16"}) {
        lab.ip(host, {"addr", "add", address, "dev", "eth0"});
    }
    for (const char* address : {"2001:2:0:5::1/64", "fe80::5/64", "fd00:2::5/48"}) {
        // nodad skips duplicate address detection, so the addresses don't start out as tentative.
        lab.ip(host, {"addr", "add", address, "dev", "eth0", "nodad"});
    }
    lab.ip(host, {"addr", "add", "198.18.8.1/24", "dev", "p0"});
    lab.ip(host, {"addr", "add", "2001:2:0:8::1/64", "dev", "p0", "nodad"});
    lab.ip(host, {"addr", "add", "198.18.7.1", "peer", "198.18.7.2", "dev", "tn0"});
    lab.ip(host, {"addr", "add", "198.18.9.1/30", "dev", "tn0"});
    // p0 is never set up, so eth0 is up but has no carrier. The same goes for tn0, to which no
    // process is attached.
    lab.ip(host, {"link", "set", "eth0", "up"});
    lab.ip(host, {"link", "set", "tn0", "up"});

    auto inner = korvel::test::runTestInNamespace(host, "LocalNetwork.DISABLED_InsideLabHost");
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    // A filter that matches no test also exits with 0, so the exit code alone would not show that
    // the inner test ran.
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

}  // namespace
