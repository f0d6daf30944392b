// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "ProbeKit/survey/LANNeighbour.h"

#include <string>
#include <vector>

namespace korvel::test {

// One line per record, "IP MAC INTERFACE responds|silent|-", so that a failed comparison of
// two lists reads well.
std::string describeEntries(const std::vector<ARPRecord>& records);

// One line per neighbour, "IP MAC INTERFACE".
std::string describeNeighbours(const std::vector<LANNeighbour>& neighbours);

// One line per event of an arp request: "ID arp (N entries)", "ID done", "ID error MESSAGE".
std::string describeARPEvents(const std::vector<AgentEvent>& events);

}  // namespace korvel::test
