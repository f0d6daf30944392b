// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/survey/IPv6Neighbour.h"
#include "support/labs/NetLab.h"
#include "support/labs/SwitchedLAN.h"

#include <string>
#include <vector>

namespace korvel::test {

// The IPv6 LAN of the neighbour tests, on one switch, every interface "eth0" with its EUI-64
// link-local address:
//   agent           2001:2:0:16::1/64, hardware address 02:4b:00:00:06:01
//   host k          (k = 1 … hostCount) 2001:2:0:16::1:k/64 (hex), 02:4b:00:00:07:kk
//   link-local j    (j = 1 … linkLocalOnlyCount) no global address, 02:4b:00:00:08:jj
// and, in the agent's neighbour table, a permanent entry for 2001:2:0:16::fa
// (02:4b:00:00:ff:fa) that nobody answers. A pure plan, so that a test inside the agent's
// namespace knows what to expect without the lab object.
namespace IPv6LabPlan {

inline constexpr int hostCount = 24;
inline constexpr int linkLocalOnlyCount = 3;
inline constexpr const char* agentV6 = "2001:2:0:16::1";
inline constexpr const char* agentMAC = "02:4b:00:00:06:01";
inline constexpr const char* staticV6 = "2001:2:0:16::fa";
inline constexpr const char* staticMAC = "02:4b:00:00:ff:fa";

std::string hostMAC(int host);
IPv6 hostAddress(int host);
std::string linkLocalOnlyMAC(int host);
// The EUI-64 link-local address of an interface with the hardware address `mac`.
IPv6 linkLocalOf(const std::string& mac);

// What a survey of the agent's interface must report: every host with its global address, the
// link-local-only hosts with their link-local address (all answered), the static entry (not
// answered), ascending by address, on SwitchedLAN::interfaceName.
std::vector<IPv6Neighbour> expectedNeighbours();

}  // namespace IPv6LabPlan

// Builds the LAN of IPv6LabPlan. Requires root.
struct IPv6Lab {
    IPv6Lab();

    NetLab lab;
    SwitchedLAN lan{lab};
    std::string agent;
    std::vector<std::string> hosts;           // host k at index k - 1
    std::vector<std::string> linkLocalHosts;  // host j at index j - 1
};

}  // namespace korvel::test
