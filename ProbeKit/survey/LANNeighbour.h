// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv4.h"

#include <optional>
#include <string>

namespace korvel {

// One complete IPv4 entry of the kernel's neighbour table.
struct LANNeighbour {
    IPv4 address;
    std::string mac;                       // normalised form (MACAddress::normalize)
    std::optional<std::string> interface;  // absent when its index names no interface (any more)

    bool operator==(const LANNeighbour&) const = default;
};

}  // namespace korvel
