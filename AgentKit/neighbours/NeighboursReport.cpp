// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/neighbours/NeighboursReport.h"

#include <utility>

namespace korvel {

// Builds the client's neighbours request and joins the entries of its events into one list.
AgentRequest NeighboursReport::request(std::string id, std::optional<std::string> interface) {
    AgentRequest request{.id = std::move(id), .cmd = AgentRequest::Command::neighbours};
    request.interface = std::move(interface);
    return request;
}

void NeighboursReport::take(const AgentEvent& event) {
    // Without this test for missing entries the dereferences below would be undefined.
    if (event.event != AgentEvent::Kind::neighbours || !event.entries) return;
    entries.insert(entries.end(), event.entries->begin(), event.entries->end());
}

}  // namespace korvel
