// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/SnippetBodies.h"

namespace korvel::SnippetBodies {

// Writes the commands that give the router its gateway address on an interface, once per vendor. A
// VLAN id in the input decides between two forms: with it, the lines also set up the VLAN and
// address its interface; without it, they address an existing port, often a placeholder to be
// filled in. Where a VLAN needs its own command, that command comes before the one that uses it.
Lines interfaceLines(Vendor vendor, const SnippetInput& input, const std::string& name) {
    const std::string gw = input.gateway.description();
    const std::string mask = input.network.netmask().description();
    const std::string prefix = std::to_string(input.network.prefix());
    // Converted once, so the presence of this text serves as the VLAN test in the cases below.
    const std::optional<std::string> vlan =
        input.vlan ? std::optional(std::to_string(*input.vlan)) : std::nullopt;
    Lines lines;
    switch (vendor) {
        case Vendor::cisco: {
            const std::string interface = vlan ? "Vlan" + *vlan : "<SCHNITTSTELLE>";
            // The VLAN is defined and named before the interface section; VLAN 20 gives "vlan 20"
            // and then "interface Vlan20".
            if (vlan) lines.insert(lines.end(), {"vlan " + *vlan, " name " + name});
            lines.insert(lines.end(), {"interface " + interface, " description " + name,
                                       " ip address " + gw + " " + mask, " no shutdown"});
            break;
        }
        case Vendor::mikrotik: {
            // Without a VLAN the lowercased name is taken as the interface name, and dhcpLines
            // derives the same one.
            const std::string interface = vlan ? "vlan" + *vlan : lowercased(name);
            if (vlan) {
                lines.push_back("/interface vlan add name=vlan" + *vlan + " vlan-id=" + *vlan +
                                " interface=<TRUNK-SCHNITTSTELLE>");
            }
            lines.push_back("/ip address add address=" + gw + "/" + prefix +
                            " interface=" + interface + " comment=" + name);
            break;
        }
        case Vendor::juniper:
            if (vlan) {
                // The VLAN, its l3-interface and the irb unit are tied together by the id, so all
                // three lines must carry the same number.
                lines = {"set vlans " + name + " vlan-id " + *vlan,
                         "set vlans " + name + " l3-interface irb." + *vlan,
                         "set interfaces irb unit " + *vlan + " family inet address " + gw + "/" +
                             prefix};
            } else {
                lines = {"set interfaces <SCHNITTSTELLE> unit 0 family inet address " + gw + "/" +
                         prefix};
            }
            break;
        case Vendor::fortigate:
            lines = {"config system interface", "    edit \"" + name + "\"",
                     "        set vdom \"root\"", "        set ip " + gw + " " + mask,
                     "        set allowaccess ping"};
            // These settings belong to the open "edit" entry and must come before "next" closes
            // it.
            if (vlan) {
                lines.insert(lines.end(), {"        set vlanid " + *vlan,
                                           "        set interface \"<TRUNK-SCHNITTSTELLE>\""});
            }
            lines.insert(lines.end(), {"    next", "end"});
            break;
        case Vendor::linux: {
            const std::string interface = linuxInterface(input);
            if (vlan) {
                // The device must exist before it can take an address, and its name has to equal
                // what linuxInterface returns for this VLAN.
                lines.push_back("ip link add link <TRUNK-SCHNITTSTELLE> name vlan" + *vlan +
                                " type vlan id " + *vlan);
            }
            lines.insert(lines.end(), {"ip addr add " + gw + "/" + prefix + " dev " + interface,
                                       "ip link set " + interface + " up"});
            break;
        }
    }
    return lines;
}

}  // namespace korvel::SnippetBodies
