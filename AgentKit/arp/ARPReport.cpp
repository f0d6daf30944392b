// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPReport.h"

#include <utility>

namespace korvel {

AgentRequest ARPReport::request(std::string id, std::optional<std::string> network) {
    AgentRequest request{.id = std::move(id), .cmd = AgentRequest::Command::arp};
    request.network = std::move(network);
    return request;
}

void ARPReport::take(const AgentEvent& event) {
    if (event.event == AgentEvent::Kind::arp) {
        entries = event.entries.value_or(std::vector<ARPRecord>{});
    }
}

}  // namespace korvel
