// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "SubnetKit/addresses/IPv4.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "support/labs/NetLab.h"
#include "support/labs/SwitchedLAN.h"

#include <string>
#include <vector>

namespace korvel::test {

// The LAN of the arp tests and benchmarks, on one switch:
//   agent    198.18.16.1/20 and 198.18.32.1/24, hardware address 02:4b:00:00:00:01
//   host k   (k = 1 … hostCount) 198.18.16.(10+k)/20, 02:4b:00:00:01:kk, plus its share of
//            extraAddresses more answering addresses spread over 198.18.16.0/20 (/32 each,
//            starting at .40 and 13 apart; the i-th on host i mod hostCount + 1)
//   outside  198.18.32.2/24, 02:4b:00:00:02:01, outside the /20
// and, in the agent's neighbour table, a permanent entry for 198.18.16.250 (02:4b:00:00:ff:fa)
// that nobody answers. The plan is a pure function, so a test inside the agent's namespace
// knows what to expect without the lab object.
namespace ARPLabPlan {

inline constexpr int hostCount = 24;
inline constexpr int extraAddresses = 300;
inline constexpr const char* network20 = "198.18.16.0/20";
inline constexpr const char* network24 = "198.18.16.0/24";
inline constexpr const char* agentV4 = "198.18.16.1";
inline constexpr const char* agentMAC = "02:4b:00:00:00:01";
inline constexpr const char* outsideV4 = "198.18.32.2";
// An answering address inside the /20 but outside the /24.
inline constexpr const char* outside24V4 = "198.18.17.5";
inline constexpr const char* staticV4 = "198.18.16.250";
inline constexpr const char* staticMAC = "02:4b:00:00:ff:fa";

struct Answering {
    IPv4 address;
    std::string mac;
    int host = 0;  // 1 … hostCount
};

std::string hostMAC(int host);
// Host k's first address, 198.18.16.(10+k).
IPv4 hostAddress(int host);
// Every answering address of the /20 with the hardware address it answers with, ascending.
std::vector<Answering> answering();
// What an arp request for `network` must report from the agent: every answering address in it
// (responds true) and the static entry if inside (responds false), in numeric order, all on
// the agent's interface.
std::vector<ARPRecord> expectedEntries(const IPv4Network& network);

}  // namespace ARPLabPlan

// Builds the LAN of ARPLabPlan. Requires root.
struct ARPLab {
    ARPLab();

    NetLab lab;
    SwitchedLAN lan{lab};
    std::string agent;
    std::vector<std::string> hosts;  // host k at index k - 1
    std::string outside;

    // Puts answering entries outside the requested networks into the agent's table by pinging
    // them from there: the outside host and ARPLabPlan::outside24V4.
    void pingOutsideAddresses();
};

}  // namespace korvel::test
