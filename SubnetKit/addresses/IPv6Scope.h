// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace korvel {

// The special-purpose class of an IPv6 address. Applications that show a scope supply their own
// labels.
enum class IPv6Scope {
    unspecified,
    loopback,
    ipv4Mapped,
    linkLocal,
    uniqueLocal,
    multicast,
    documentation,
    sixToFour,
    teredo,
    globalUnicast,
    reserved,
};

}  // namespace korvel
