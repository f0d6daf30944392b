// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"

#include <string>
#include <vector>

namespace korvel::test {

// One line per event, for comparisons and readable failure messages:
//   "target HOST ADDRESS", "hop TTL ADDRESS/RTT[FLAG] * …", "name TTL ADDRESS HOSTNAME",
//   "done", "error MESSAGE".
std::string describe(const AgentEvent& event);
std::string describe(const std::vector<AgentEvent>& events);

// The events of one kind, in arrival order, each described.
std::vector<std::string> described(const std::vector<AgentEvent>& events, AgentEvent::Kind kind);

}  // namespace korvel::test
