// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv6.h"

#include <optional>
#include <string>

namespace korvel {

// One complete entry of the kernel's IPv6 neighbour table, and whether that address answered
// the echo request to all nodes that preceded the read.
struct IPv6Neighbour {
    IPv6 address;
    std::string mac;                       // normalised form (MACAddress::normalize)
    std::optional<std::string> interface;  // absent when its index names no interface (any more)
    bool answered = false;

    bool operator==(const IPv6Neighbour&) const = default;
};

}  // namespace korvel
