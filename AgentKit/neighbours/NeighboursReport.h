// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The client's side of a neighbours request: the request, and the entries its events come to.
struct NeighboursReport {
    // The neighbours request `id` for `interface` (absent: every LAN link of the agent).
    static AgentRequest request(std::string id, std::optional<std::string> interface);

    // Takes one event of the request: the entries of each neighbours event (one per link) are
    // added in order; other events leave the list as it is.
    void take(const AgentEvent& event);

    std::vector<ARPRecord> entries;
};

}  // namespace korvel
