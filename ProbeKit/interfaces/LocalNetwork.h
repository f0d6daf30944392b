// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/Hashing.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "SubnetKit/addresses/IPv6Scope.h"

#include <string>
#include <vector>

struct ifaddrs;

namespace korvel {

// An IPv4 address of an active interface with the prefix of its netmask (host bits kept).
struct LocalInterface {
    std::string name;
    IPv4Network network;

    const std::string& id() const { return name; }
    bool operator==(const LocalInterface&) const = default;
};

// An IPv6 address of an active interface, printed without a zone suffix.
struct LocalIPv6 {
    std::string interface;
    std::string address;
    int prefix = 0;
    IPv6Scope scope = IPv6Scope::unspecified;

    std::string id() const { return interface + address; }
    bool operator==(const LocalIPv6&) const = default;
};

// The addresses of this machine's interfaces that are up, loopback left out, in the order the
// system lists them. Each call reads the interface list afresh; a failing read gives nothing.
namespace LocalNetwork {

// IPv4 interfaces with a contiguous netmask shorter than /32 (point-to-point peers and host
// addresses are left out) and an address outside 169.254.0.0/16.
std::vector<LocalInterface> interfaces();
// Every IPv6 address, link-local ones included; the prefix counts the netmask's one-bits.
std::vector<LocalIPv6> ipv6Addresses();

// The same selections from a given interface list (entries may lack addresses or netmasks).
std::vector<LocalInterface> interfaces(const ifaddrs* list);
std::vector<LocalIPv6> ipv6Addresses(const ifaddrs* list);

}  // namespace LocalNetwork
}  // namespace korvel

template <>
struct std::hash<korvel::LocalInterface> {
    std::size_t operator()(const korvel::LocalInterface& entry) const noexcept {
        std::size_t seed = 0;
        korvel::hashCombine(seed, entry.name);
        korvel::hashCombine(seed, entry.network.address());
        korvel::hashCombine(seed, entry.network.prefix());
        return seed;
    }
};

template <>
struct std::hash<korvel::LocalIPv6> {
    std::size_t operator()(const korvel::LocalIPv6& entry) const noexcept {
        std::size_t seed = 0;
        korvel::hashCombine(seed, entry.interface);
        korvel::hashCombine(seed, entry.address);
        korvel::hashCombine(seed, entry.prefix);
        korvel::hashCombine(seed, entry.scope);
        return seed;
    }
};
