// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/neighbours/NeighbourMessages.h"
#include "ProbeKit/survey/IPv6Neighbour.h"
#include "ProbeKit/survey/LANNeighbour.h"

#include <vector>

// The kernel's neighbour tables: the IPv4 (ARP) table and the IPv6 one, only complete entries,
// never the broadcast or a multicast entry.
namespace korvel::NeighbourTable {

// The kernel's current table, in the kernel's order (an rtnetlink neighbour dump in the calling
// thread's network namespace). Empty on any failure. Blocks for the dump: call it on a worker.
std::vector<LANNeighbour> read();

// The kernel's current IPv6 table in the kernel's order, `answered` false throughout. Empty on
// any failure. Blocks for the dump: call it on a worker.
std::vector<IPv6Neighbour> readIPv6();

// The entry of a complete neighbour; the interface is absent when its index names no interface
// (any more).
LANNeighbour entry(const NeighbourMessages::CompleteNeighbour& neighbour);
IPv6Neighbour entry(const NeighbourMessages::CompleteIPv6Neighbour& neighbour);

// `current` (a read taken last) followed by the entries of `seen` whose address and interface
// `current` lacks, in their order. The table forgets entries under pressure, so entries
// collected during a sweep complete the read taken after it.
std::vector<LANNeighbour> merge(std::vector<LANNeighbour> current,
                                const std::vector<LANNeighbour>& seen);

}  // namespace korvel::NeighbourTable
