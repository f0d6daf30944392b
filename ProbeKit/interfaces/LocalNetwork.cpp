// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/interfaces/LocalNetwork.h"

#include "SubnetKit/addresses/IPv6.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <bit>
#include <cstring>
#include <memory>

namespace korvel::LocalNetwork {
namespace {

// Lists the IPv4 and IPv6 addresses of active interfaces from the system's interface list. The
// overloads without arguments read that list, own it for the length of the call and hand a bare
// pointer to the overloads that filter it. Those only walk the list, and their results hold no
// pointers into it, so it can be freed as soon as they return.
struct FreeInterfaceList {
    void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using InterfaceList = std::unique_ptr<ifaddrs, FreeInterfaceList>;

// Null after a failed read, which the callers turn into an empty result.
InterfaceList readInterfaceList() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return nullptr;
    return InterfaceList(list);
}

// Up, not loopback, with an address of `family` and a netmask. The address must be checked
// before its family is read: entries of links without an address (tun) carry none.
bool isCandidate(const ifaddrs& entry, int family) {
    return (entry.ifa_flags & IFF_UP) && !(entry.ifa_flags & IFF_LOOPBACK) && entry.ifa_addr &&
           entry.ifa_netmask && entry.ifa_addr->sa_family == family && entry.ifa_name;
}

std::uint32_t hostOrderIPv4(const sockaddr* address) {
    sockaddr_in in;
    std::memcpy(&in, address, sizeof in);
    return ntohl(in.sin_addr.s_addr);
}

std::array<std::uint8_t, 16> ipv6Bytes(const sockaddr* address) {
    sockaddr_in6 in6;
    std::memcpy(&in6, address, sizeof in6);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return bytes;
}

}  // namespace

std::vector<LocalInterface> interfaces(const ifaddrs* list) {
    std::vector<LocalInterface> result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!isCandidate(*entry, AF_INET)) continue;
        auto prefix = IPv4Network::prefixLength(hostOrderIPv4(entry->ifa_netmask));
        // No prefix means the mask has gaps; a /32 has no neighbours to describe.
        if (!prefix || *prefix >= 32) continue;
        IPv4 address(hostOrderIPv4(entry->ifa_addr));
        if (address.scope() == IPv4Scope::linkLocal) continue;
        result.push_back({entry->ifa_name, IPv4Network(address, *prefix)});
    }
    return result;
}

std::vector<LocalIPv6> ipv6Addresses(const ifaddrs* list) {
    std::vector<LocalIPv6> result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!isCandidate(*entry, AF_INET6)) continue;
        IPv6 address = IPv6::fromBytes(ipv6Bytes(entry->ifa_addr));
        int prefix = 0;
        // Adds up the one-bits byte by byte: ffff:ffff:ffff:ffff:: has eight bytes of 8 bits,
        // giving 64. Unlike the IPv4 path, this drops no entry because of its mask.
        for (std::uint8_t byte : ipv6Bytes(entry->ifa_netmask)) prefix += std::popcount(byte);
        result.push_back({entry->ifa_name, address.description(), prefix, address.scope()});
    }
    return result;
}

std::vector<LocalInterface> interfaces() {
    InterfaceList list = readInterfaceList();
    return list ? interfaces(list.get()) : std::vector<LocalInterface>{};
}

std::vector<LocalIPv6> ipv6Addresses() {
    InterfaceList list = readInterfaceList();
    return list ? ipv6Addresses(list.get()) : std::vector<LocalIPv6>{};
}

}  // namespace korvel::LocalNetwork
