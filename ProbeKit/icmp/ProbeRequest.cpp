// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/icmp/ProbeRequest.h"

#include "ProbeKit/icmp/ICMPProber.h"

namespace korvel {

// Turns a prober into a plain function that unpacks each request into one probe call; copies of
// the function share the prober.
ProbeFunction probeThrough(std::shared_ptr<ICMPProber> prober) {
    return [prober = std::move(prober)](const ProbeRequest& request) {
        return prober->probe(request.target, request.ttl, request.payloadSize, request.dontFragment,
                             request.timeout);
    };
}

}  // namespace korvel
