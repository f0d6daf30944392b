// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The client's side of an arp request: the request, and the table its events come to.
struct ARPReport {
    // The arp request `id` for `network` (absent: the agent's choice).
    static AgentRequest request(std::string id, std::optional<std::string> network);

    // Takes one event of the request: the entries of the last arp event win (an agent sends
    // one); other events leave the table as it is.
    void take(const AgentEvent& event);

    std::vector<ARPRecord> entries;
};

}  // namespace korvel
