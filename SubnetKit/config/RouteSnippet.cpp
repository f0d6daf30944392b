// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/SnippetBodies.h"

namespace korvel::SnippetBodies {

// Writes a static route to the input's network for each vendor, with the destination as address
// and netmask for Cisco and FortiGate and as a prefix for the others. The name, VLAN and DHCP
// fields play no part.
Lines routeLines(Vendor vendor, const SnippetInput& input) {
    // The input's gateway is not used as a fallback, because it is the router's own address inside
    // the destination network.
    const std::string hop = input.nextHop ? input.nextHop->description() : "<NEXT-HOP>";
    const std::string net = input.network.networkAddress().description();
    const std::string mask = input.network.netmask().description();
    const std::string prefix = std::to_string(input.network.prefix());
    switch (vendor) {
        case Vendor::cisco:
            return {"ip route " + net + " " + mask + " " + hop};
        case Vendor::mikrotik:
            return {"/ip route add dst-address=" + net + "/" + prefix + " gateway=" + hop};
        case Vendor::juniper:
            return {"set routing-options static route " + net + "/" + prefix + " next-hop " + hop};
        case Vendor::fortigate:
            // On FortiGate, "edit 0" creates an entry under the next free number, so existing
            // routes are not overwritten.
            return {
                "config router static",       "    edit 0", "        set dst " + net + " " + mask,
                "        set gateway " + hop, "    next",   "end"};
        case Vendor::linux:
            return {"ip route add " + net + "/" + prefix + " via " + hop};
    }
    return {};
}

}  // namespace korvel::SnippetBodies
