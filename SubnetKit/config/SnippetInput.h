// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv4Network.h"
#include "SubnetKit/config/SnippetTypes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// What a configuration snippet is built from. Build it with make(), which fills the defaults.
struct SnippetInput {
    IPv4Network network;  // normalised
    std::string name;
    std::optional<int> vlan;
    IPv4 gateway;           // the router's own address in the network
    std::vector<IPv4> dns;  // handed out by DHCP, in order
    // How many addresses at the start of the host range stay out of the DHCP pool; never negative.
    std::int64_t reserved = 0;
    ACLAction aclAction = ACLAction::permit;
    std::optional<IPv4Network> aclDestination;  // normalised; absent: any destination
    std::optional<IPv4> nextHop;                // absent: a placeholder

    // The given fields; the optional ones fall back to their defaults.
    struct Fields {
        IPv4Network network;
        std::string name;
        std::optional<int> vlan;
        std::optional<IPv4> gateway;  // default: the network's first host
        std::vector<IPv4> dns;
        std::optional<std::int64_t> reserved;  // default: defaultReserved(network)
        ACLAction aclAction = ACLAction::permit;
        std::optional<IPv4Network> aclDestination;
        std::optional<IPv4> nextHop;
    };
    static SnippetInput make(Fields fields);

    // A quarter of the usable hosts below 40 of them (/30 gives 0, /28 3), otherwise 10.
    static std::int64_t defaultReserved(const IPv4Network& network);

    bool operator==(const SnippetInput&) const = default;
};

}  // namespace korvel
