// SPDX-License-Identifier: Apache-2.0
#include "support/labs/IPv6Lab.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvel::test {
namespace IPv6LabPlan {

// Computes the address plan of an IPv6 lab LAN, builds the LAN from it and lists the neighbours a
// survey should find. Hardware addresses come from the host number, and linkLocalOf() derives
// link-local addresses from them. The IPv6Lab constructor and expectedNeighbours() use the same
// functions and counts, so the two stay in step when the plan changes.
std::string hostMAC(int host) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "02:4b:00:00:07:%02x", host);
    return buffer;
}

IPv6 hostAddress(int host) {
    auto base = *IPv6::parse("2001:2:0:16::1:0");
    // The number is added to the low 64 bits and shows in hex: host 24 is 2001:2:0:16::1:18. The 1
    // in the group before keeps hosts clear of the agent's ::1 and the static ::fa.
    return IPv6(base.high, base.low + static_cast<std::uint64_t>(host));
}

std::string linkLocalOnlyMAC(int host) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "02:4b:00:00:08:%02x", host);
    return buffer;
}

IPv6 linkLocalOf(const std::string& mac) {
    unsigned b[6];
    if (std::sscanf(mac.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5]) != 6) {
        throw std::invalid_argument("not a hardware address: " + mac);
    }
    std::uint64_t interfaceId = 0;
    // The universal/local bit flipped, ff:fe in the middle (RFC 4291, appendix A).
    for (unsigned byte : {b[0] ^ 0x02u, b[1], b[2], 0xffu, 0xfeu, b[3], b[4], b[5]}) {
        // Each byte pushes the earlier ones up, so the first ends in the top place:
        // 02:4b:00:00:08:01 gives fe80::4b:ff:fe00:801.
        interfaceId = (interfaceId << 8) | byte;
    }
    return IPv6(0xfe80000000000000ull, interfaceId);
}

std::vector<IPv6Neighbour> expectedNeighbours() {
    const std::string link = SwitchedLAN::interfaceName;
    std::vector<IPv6Neighbour> all;
    for (int k = 1; k <= hostCount; ++k) all.push_back({hostAddress(k), hostMAC(k), link, true});
    for (int j = 1; j <= linkLocalOnlyCount; ++j) {
        all.push_back({linkLocalOf(linkLocalOnlyMAC(j)), linkLocalOnlyMAC(j), link, true});
    }
    all.push_back({*IPv6::parse(staticV6), staticMAC, link, false});
    // In numeric order the static ::fa comes first, then the hosts from ::1:1 on, then the fe80
    // addresses.
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.address < b.address; });
    return all;
}

}  // namespace IPv6LabPlan

IPv6Lab::IPv6Lab() {
    agent = lan.addHost("agent", IPv6LabPlan::agentMAC,
                        {std::string(IPv6LabPlan::agentV6) + "/64", "198.18.16.1/24"});
    for (int k = 1; k <= IPv6LabPlan::hostCount; ++k) {
        char role[16];
        std::snprintf(role, sizeof role, "v%02d", k);
        hosts.push_back(lan.addHost(role, IPv6LabPlan::hostMAC(k),
                                    {IPv6LabPlan::hostAddress(k).description() + "/64"}));
    }
    for (int j = 1; j <= IPv6LabPlan::linkLocalOnlyCount; ++j) {
        char role[16];
        std::snprintf(role, sizeof role, "ll%d", j);
        // With no address assigned, the host has just the link-local one its interface forms from
        // this hardware address, which is what linkLocalOf() predicts.
        linkLocalHosts.push_back(lan.addHost(role, IPv6LabPlan::linkLocalOnlyMAC(j), {}));
    }
    lab.ip(agent, {"-6", "neigh", "add", IPv6LabPlan::staticV6, "lladdr", IPv6LabPlan::staticMAC,
                   "dev", SwitchedLAN::interfaceName, "nud", "permanent"});
}

}  // namespace korvel::test
