// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/registry/AgentRequests.h"

#include "AgentKit/arp/ARPRunner.h"
#include "AgentKit/mtu/MTURequestRunner.h"
#include "AgentKit/neighbours/NeighboursRunner.h"
#include "AgentKit/ping/PingRequestRunner.h"
#include "AgentKit/scan/ScanRequestRunner.h"
#include "AgentKit/trace/TracerouteRunner.h"
#include "AgentKit/watch/WatchRunner.h"

#include <memory>

namespace korvel {

RequestRegistry agentRequests(platform::Runtime& runtime, std::shared_ptr<WatchFeed> watchFeed) {
    using Command = AgentRequest::Command;
    RequestRegistry requests;
    // One line per kind.
    requests.add(Command::trace, std::make_shared<TracerouteRunner>(runtime));
    requests.add(Command::arp, std::make_shared<ARPRunner>(runtime));
    // The toolkit: answered only while the agent's owner allows it.
    requests.add(Command::ping, std::make_shared<PingRequestRunner>(runtime),
                 RequestAccess::toolkit);
    requests.add(Command::mtu, std::make_shared<MTURequestRunner>(runtime), RequestAccess::toolkit);
    requests.add(Command::scan, std::make_shared<ScanRequestRunner>(runtime),
                 RequestAccess::toolkit);
    requests.add(Command::neighbours, std::make_shared<NeighboursRunner>(runtime),
                 RequestAccess::toolkit);
    if (!watchFeed) watchFeed = WatchFeed::create();
    requests.add(Command::watch, std::make_shared<WatchRunner>(std::move(watchFeed)),
                 RequestAccess::toolkit);
    return requests;
}

}  // namespace korvel
