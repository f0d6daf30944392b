// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "ProbeKit/neighbours/NeighbourMessages.h"

#include <optional>
#include <string_view>
#include <vector>

// The IPv4 neighbour (ARP) table as wire records: address, hardware address in the normalised
// form, interface name. Only complete entries; the broadcast entry is never reported.
namespace korvel::ARPTable {

// The kernel's current table, in the kernel's order (an rtnetlink neighbour dump in the calling
// thread's network namespace). Empty on any failure.
std::vector<ARPRecord> read();

// The records in the text the `arp -a` tool prints ("? (10.0.0.1) at aa:bb:cc:dd:ee:ff [ether]
// on eth0"), in line order; lines of any other shape are skipped.
std::vector<ARPRecord> parse(std::string_view text);

// The record of a complete neighbour; the interface is absent when its index names no
// interface (any more).
ARPRecord record(const NeighbourMessages::CompleteNeighbour& neighbour);

// `current` (a read taken last) followed by the records of `seen` whose address and interface
// `current` lacks, in their order. The neighbour table forgets entries under pressure, so records
// collected during a sweep complete the read taken after it.
std::vector<ARPRecord> merge(std::vector<ARPRecord> current, const std::vector<ARPRecord>& seen);

}  // namespace korvel::ARPTable
