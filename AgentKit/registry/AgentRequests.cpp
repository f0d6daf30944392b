// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/registry/AgentRequests.h"

#include "AgentKit/arp/ARPRunner.h"
#include "AgentKit/neighbours/NeighboursRunner.h"
#include "AgentKit/trace/TracerouteRunner.h"

#include <memory>

namespace korvel {

RequestRegistry agentRequests(platform::Runtime& runtime) {
    using Command = AgentRequest::Command;
    RequestRegistry requests;
    // One line per kind.
    requests.add(Command::trace, std::make_shared<TracerouteRunner>(runtime));
    requests.add(Command::arp, std::make_shared<ARPRunner>(runtime));
    // Toolkit kind: probes beyond the ARP table, served only when the owner allows them.
    requests.add(Command::neighbours, std::make_shared<NeighboursRunner>(runtime));
    return requests;
}

}  // namespace korvel
