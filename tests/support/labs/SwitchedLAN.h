// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "support/labs/NetLab.h"

#include <string>
#include <vector>

namespace korvel::test {

// An Ethernet segment in a lab: a bridge in a "switch" namespace of its own, and hosts that each
// sit in their own namespace with one interface "eth0" on the bridge. Every host gets the
// hardware address it is given, and every address it holds answers ARP only on that interface
// and only with that hardware address (arp_ignore 1, arp_announce 2). Each host's interface has
// its link-local IPv6 address from its hardware address (EUI-64), usable at once (NetLab turns
// duplicate detection off); the switch has no IPv6. The lab owns the namespaces and removes them.
class SwitchedLAN {
  public:
    static constexpr const char* interfaceName = "eth0";

    explicit SwitchedLAN(NetLab& lab);

    // A new host on the switch; addresses in CIDR form. Returns its namespace.
    std::string addHost(const std::string& role, const std::string& mac,
                        const std::vector<std::string>& addresses);
    // More addresses (CIDR form) on a host's interface, added in one go.
    void addAddresses(const std::string& host, const std::vector<std::string>& addresses);

    NetLab& lab() { return lab_; }
    const std::string& switchHost() const { return switch_; }

  private:
    NetLab& lab_;
    std::string switch_;
    int ports_ = 0;
};

}  // namespace korvel::test
