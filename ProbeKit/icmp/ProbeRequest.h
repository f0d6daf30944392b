// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"
#include "ProbeKit/icmp/ProbeOutcome.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace korvel {

class ICMPProber;

// The settings of one echo probe.
struct ProbeRequest {
    ProbeAddress target;
    std::optional<int> ttl;  // none: 64
    int payloadSize = 56;
    bool dontFragment = false;
    double timeout = 1;  // seconds

    bool operator==(const ProbeRequest&) const = default;
};

// Something that probes: an ICMPProber, or a scripted stand-in in tests. The request must stay
// alive until the returned awaitable completes.
using ProbeFunction = std::function<asio::awaitable<ProbeOutcome>(const ProbeRequest&)>;

// Probes through `prober`, which the function keeps alive.
ProbeFunction probeThrough(std::shared_ptr<ICMPProber> prober);

}  // namespace korvel
