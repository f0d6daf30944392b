// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"

#include <optional>
#include <string_view>
#include <vector>

// An IPv4 neighbour (ARP) table in text as wire records: address, hardware address in the
// normalised form, interface name. The broadcast entry is never reported. The kernel's own table
// is read by NeighbourTable (ProbeKit/survey).
namespace korvel::ARPTable {

// The records in the text the `arp -a` tool prints ("? (10.0.0.1) at aa:bb:cc:dd:ee:ff [ether]
// on eth0"), in line order; lines of any other shape are skipped.
std::vector<ARPRecord> parse(std::string_view text);

}  // namespace korvel::ARPTable
