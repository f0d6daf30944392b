// SPDX-License-Identifier: Apache-2.0
#include "support/labs/SwitchedLAN.h"

namespace korvel::test {

SwitchedLAN::SwitchedLAN(NetLab& lab) : lab_(lab) {
    switch_ = lab_.addHost("sw");
    // The switch forwards frames and is no host: without IPv6 its bridge and ports hold no
    // link-local address that would answer on the segment.
    lab_.sysctls(switch_, {{"net.ipv6.conf.all.disable_ipv6", "1"},
                           {"net.ipv6.conf.default.disable_ipv6", "1"}});
    lab_.ip(switch_, {"link", "add", "br0", "type", "bridge"});
    lab_.ip(switch_, {"link", "set", "br0", "up"});
}

std::string SwitchedLAN::addHost(const std::string& role, const std::string& mac,
                                 const std::vector<std::string>& addresses) {
    std::string host = lab_.addHost(role);
    std::string port = "p" + std::to_string(++ports_);
    lab_.ip(host, {"link", "add", interfaceName, "address", mac, "type", "veth", "peer", "name",
                   port, "netns", switch_});
    lab_.ip(switch_, {"link", "set", port, "master", "br0", "up"});
    // Without these a host answers ARP for any of its addresses on any interface, and may
    // announce a source address of another interface.
    lab_.sysctls(host,
                 {{"net.ipv4.conf.all.arp_ignore", "1"}, {"net.ipv4.conf.all.arp_announce", "2"}});
    addAddresses(host, addresses);
    lab_.ip(host, {"link", "set", interfaceName, "up"});
    return host;
}

void SwitchedLAN::addAddresses(const std::string& host, const std::vector<std::string>& addresses) {
    std::vector<std::string> commands;
    for (const auto& address : addresses) {
        commands.push_back("address add " + address + " dev " + interfaceName +
                           (address.find(':') != std::string::npos ? " nodad" : ""));
    }
    lab_.ipBatch(host, commands);
}

}  // namespace korvel::test
