// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv4.h"

#include <string>
#include <vector>

struct ifaddrs;

namespace korvel {

// An IPv4 address of this machine with the hardware address of the interface that holds it.
// The neighbour table never lists the machine's own addresses, so a scan learns their MACs here.
struct OwnHardwareAddress {
    IPv4 address;
    std::string mac;  // normalised
    std::string interface;

    bool operator==(const OwnHardwareAddress&) const = default;
};

namespace OwnHardwareAddresses {

// Every IPv4 address of an interface that has an Ethernet-style (6-byte, not all-zero)
// hardware address, in the order the system lists them; loopback has none. Empty when the
// interface list cannot be read.
std::vector<OwnHardwareAddress> read();
// The same selection from a given interface list.
std::vector<OwnHardwareAddress> read(const ifaddrs* list);

}  // namespace OwnHardwareAddresses
}  // namespace korvel
