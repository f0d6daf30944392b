// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/interfaces/OwnHardwareAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <cstring>
#include <deque>

namespace korvel {
namespace {

// An interface list as getifaddrs links it: link entries carry the hardware address.
class InterfaceList {
  public:
    // Takes at most 8 bytes, the size of sll_addr. sll_halen records how many of them count, which
    // is how the test offers lengths other than six.
    void link(const char* name, std::vector<std::uint8_t> hardware) {
        sockaddr_storage& s = storage_.emplace_back(sockaddr_storage{});
        auto* ll = reinterpret_cast<sockaddr_ll*>(&s);
        ll->sll_family = AF_PACKET;
        ll->sll_halen = static_cast<unsigned char>(hardware.size());
        // data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (!hardware.empty()) std::memcpy(ll->sll_addr, hardware.data(), hardware.size());
        add(name, &s);
    }
    void v4(const char* name, const char* address) {
        sockaddr_storage& s = storage_.emplace_back(sockaddr_storage{});
        auto* in = reinterpret_cast<sockaddr_in*>(&s);
        in->sin_family = AF_INET;
        inet_pton(AF_INET, address, &in->sin_addr);
        add(name, &s);
    }
    void bare(const char* name) { add(name, nullptr); }
    const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

  private:
    void add(const char* name, sockaddr_storage* address) {
        ifaddrs entry{};
        entry.ifa_name = const_cast<char*>(name);
        entry.ifa_addr = reinterpret_cast<sockaddr*>(address);
        entries_.push_back(entry);
        // Links the previous entry to the element inside the deque, whose address stays the same
        // when more are added at the end.
        if (entries_.size() > 1) entries_[entries_.size() - 2].ifa_next = &entries_.back();
    }
    std::deque<sockaddr_storage> storage_;
    std::deque<ifaddrs> entries_;
};

IPv4 address(const char* text) {
    return *IPv4::parse(text);
}

// Link entries and address entries are separate and share only the interface name, so the MAC has
// to be found by name. An IPv4 address whose interface has no usable six-byte MAC is left out,
// which removes lo, wg0, ib0 and tun0.
TEST(OwnHardwareAddresses, PairsEachIPv4AddressWithItsInterfacesMAC) {
    InterfaceList list;
    list.link("lo", {0, 0, 0, 0, 0, 0});  // all-zero: no MAC
    list.link("eth0", {0x00, 0x1B, 0x21, 0x0A, 0x0B, 0x0C});
    list.link("wg0", {});                                  // no hardware address at all
    list.link("ib0", std::vector<std::uint8_t>(8, 0x11));  // not six bytes
    list.bare("tun0");
    list.v4("lo", "127.0.0.1");
    list.v4("eth0", "192.168.1.5");
    list.v4("wg0", "10.8.0.2");
    list.v4("ib0", "10.9.0.2");
    list.v4("tun0", "10.10.0.2");
    // A second address for eth0, placed after other interfaces, shows that entries need not be
    // neighbours to be paired.
    list.v4("eth0", "192.168.7.9");

    // Results follow the order of the IPv4 entries. The MAC is written in lower case with two
    // digits per byte, so 0x0A becomes 0a.
    std::vector<OwnHardwareAddress> expected = {
        {address("192.168.1.5"), "00:1b:21:0a:0b:0c", "eth0"},
        {address("192.168.7.9"), "00:1b:21:0a:0b:0c", "eth0"},
    };
    EXPECT_EQ(OwnHardwareAddresses::read(list.head()), expected);
    EXPECT_TRUE(OwnHardwareAddresses::read(nullptr).empty());
}

}  // namespace
}  // namespace korvel
