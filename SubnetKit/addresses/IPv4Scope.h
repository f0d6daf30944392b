// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace korvel {

// The special-purpose class of an IPv4 address. Applications that show a scope supply their own
// labels.
enum class IPv4Scope {
    thisNetwork,
    privateUse,
    sharedCGNAT,
    loopback,
    linkLocal,
    ietfProtocol,
    documentation,
    benchmarking,
    multicast,
    reserved,
    limitedBroadcast,
    global,
};

}  // namespace korvel
