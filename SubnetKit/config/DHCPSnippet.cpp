// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/SnippetBodies.h"

namespace korvel::SnippetBodies {
namespace {

using ConfigGenerator::Pool;

// Cisco hands out the whole network except what is excluded: the reserved start of the host
// range and the gateway.
Lines ciscoExclusions(const SnippetInput& input, const Pool& pool) {
    Lines lines;
    const IPv4 first = input.network.firstHost();
    // With first host .1 and a pool starting at .11, this excludes .1 to .10. If nothing is kept
    // back, the pool starts at the first host and no line is written.
    if (first < pool.start) {
        const IPv4 beforePool(pool.start.rawValue - 1);
        // A single excluded address is written without an end address, as when the pool starts at
        // .2 and only .1 stays out.
        lines.push_back("ip dhcp excluded-address " + first.description() +
                        (beforePool == first ? "" : " " + beforePool.description()));
    }
    // Writes the gateway only when the range above does not cover it already: .1 lies within .1 to
    // .10 and adds nothing, .254 gets its own line.
    if (input.gateway < first || !(input.gateway < pool.start)) {
        lines.push_back("ip dhcp excluded-address " + input.gateway.description());
    }
    return lines;
}

}  // namespace

// Computes the pool first and then writes it in the vendor's syntax. Cisco gets the whole network
// plus exclusions; the other vendors get the ranges from dhcpRanges, one or two of them depending
// on where the gateway lies. DNS lines are left out when the input has no servers.
Lines dhcpLines(Vendor vendor, const SnippetInput& input, const std::string& name) {
    const auto pool = ConfigGenerator::dhcpPool(input);
    if (!pool) {
        // A missing pool is not an error: the result is a comment in the vendor's own syntax, so
        // the other snippets from ConfigGenerator::all still appear. This happens above /30 and
        // when the reserved addresses use up the network.
        return {std::string(commentCharacter(vendor)) + " Kein Platz für einen DHCP-Pool in " +
                input.network.description() + " (mindestens /30 mit freien Adressen nötig)."};
    }
    const std::vector<Pool> ranges = ConfigGenerator::dhcpRanges(input);
    const std::string gw = input.gateway.description();
    const std::string net = input.network.networkAddress().description();
    const std::string mask = input.network.netmask().description();
    const std::string prefix = std::to_string(input.network.prefix());
    const std::string lname = lowercased(name);
    // Must match the interface name interfaceLines writes for MikroTik, otherwise the DHCP server
    // would be bound to an interface that the other snippet does not configure.
    const std::string dif = input.vlan ? "vlan" + std::to_string(*input.vlan) : lname;
    Lines lines;
    switch (vendor) {
        case Vendor::cisco:
            // Takes the undivided pool, since a gateway in its middle is handled by an exclusion
            // and not by a split.
            lines = ciscoExclusions(input, *pool);
            lines.insert(lines.end(), {"ip dhcp pool " + name, " network " + net + " " + mask,
                                       " default-router " + gw});
            if (!input.dns.empty()) lines.push_back(" dns-server " + joined(input.dns, " "));
            break;
        case Vendor::mikrotik: {
            std::string pools;
            for (const Pool& range : ranges) {
                if (!pools.empty()) pools += ',';
                pools += range.start.description() + "-" + range.end.description();
            }
            std::string network =
                "/ip dhcp-server network add address=" + net + "/" + prefix + " gateway=" + gw;
            if (!input.dns.empty()) network += " dns-server=" + joined(input.dns, ",");
            // The server line refers to the pool by name, so the pool is created first and the
            // "-pool" suffix must be the same in both lines.
            lines = {"/ip pool add name=" + name + "-pool ranges=" + pools,
                     "/ip dhcp-server add name=" + name + "-dhcp interface=" + dif +
                         " address-pool=" + name + "-pool disabled=no",
                     network};
            break;
        }
        case Vendor::juniper: {
            const std::string pool = "set access address-assignment pool " + name + " family inet ";
            lines.push_back(pool + "network " + net + "/" + prefix);
            // Ranges are numbered from r1, which keeps the two halves of a split pool apart under
            // different names.
            for (std::size_t i = 0; i < ranges.size(); ++i) {
                lines.push_back(pool + "range r" + std::to_string(i + 1) + " low " +
                                ranges[i].start.description() + " high " +
                                ranges[i].end.description());
            }
            lines.push_back(pool + "dhcp-attributes router " + gw);
            for (IPv4 dns : input.dns) {
                lines.push_back(pool + "dhcp-attributes name-server " + dns.description());
            }
            // The unit number equals the VLAN id, the same irb unit that interfaceLines gives its
            // address.
            const std::string jif =
                input.vlan ? "irb." + std::to_string(*input.vlan) : "<SCHNITTSTELLE>";
            lines.push_back("set system services dhcp-local-server group " + name + " interface " +
                            jif);
            break;
        }
        case Vendor::fortigate:
            lines = {"config system dhcp server", "    edit 0",
                     "        set interface \"" + name + "\"", "        set default-gateway " + gw,
                     "        set netmask " + mask};
            // Writes dns-server1 to dns-server3 in input order; a fourth and later server is
            // dropped without notice.
            for (std::size_t i = 0; i < input.dns.size() && i < 3; ++i) {
                lines.push_back("        set dns-server" + std::to_string(i + 1) + " " +
                                input.dns[i].description());
            }
            lines.push_back("        config ip-range");
            for (const Pool& range : ranges) {
                // Each range is its own entry in the nested ip-range block, which has to be closed
                // by its own "end" before the server entry's "next".
                lines.insert(
                    lines.end(),
                    {"            edit 0",
                     "                set start-ip " + range.start.description(),
                     "                set end-ip " + range.end.description(), "            next"});
            }
            lines.insert(lines.end(), {"        end", "    next", "end"});
            break;
        case Vendor::linux:
            // Takes the interface from linuxInterface, as interfaceLines does, so both snippets
            // name the same device. Only the file name in the comment uses the lowercased name.
            lines = {"# /etc/dnsmasq.d/" + lname + ".conf", "interface=" + linuxInterface(input)};
            for (const Pool& range : ranges) {
                // The netmask comes after the two addresses and the lease time last, the order
                // dnsmasq expects.
                lines.push_back("dhcp-range=" + range.start.description() + "," +
                                range.end.description() + "," + mask + ",12h");
            }
            lines.push_back("dhcp-option=option:router," + gw);
            if (!input.dns.empty()) {
                lines.push_back("dhcp-option=option:dns-server," + joined(input.dns, ","));
            }
            break;
    }
    return lines;
}

}  // namespace korvel::SnippetBodies
