// SPDX-License-Identifier: Apache-2.0
#include "cli/support/ScopeNames.h"

namespace korvel::cli {

// Turns an address scope into fixed text, with one overload per address family chosen by the
// argument's enum type. The views point at string literals, so they stay valid for the whole run.
// The same text goes into JSON, so renaming a literal changes what readers of that output see.
std::string_view scopeName(IPv4Scope scope) {
    switch (scope) {
        case IPv4Scope::thisNetwork:
            return "thisNetwork";
        case IPv4Scope::privateUse:
            return "privateUse";
        case IPv4Scope::sharedCGNAT:
            return "sharedCGNAT";
        case IPv4Scope::loopback:
            return "loopback";
        case IPv4Scope::linkLocal:
            return "linkLocal";
        case IPv4Scope::ietfProtocol:
            return "ietfProtocol";
        case IPv4Scope::documentation:
            return "documentation";
        case IPv4Scope::benchmarking:
            return "benchmarking";
        case IPv4Scope::multicast:
            return "multicast";
        case IPv4Scope::reserved:
            return "reserved";
        case IPv4Scope::limitedBroadcast:
            return "limitedBroadcast";
        case IPv4Scope::global:
            return "global";
    }
    // Reached only by a value outside the cases above, such as one cast from an integer; the
    // result is then an empty view. With no default label, compilers that check enum switches can
    // report an unhandled scope.
    return {};
}

// Some names, such as loopback and reserved, match the IPv4 overload's, so the text alone does not
// tell the family.
std::string_view scopeName(IPv6Scope scope) {
    switch (scope) {
        case IPv6Scope::unspecified:
            return "unspecified";
        case IPv6Scope::loopback:
            return "loopback";
        case IPv6Scope::ipv4Mapped:
            return "ipv4Mapped";
        case IPv6Scope::linkLocal:
            return "linkLocal";
        case IPv6Scope::uniqueLocal:
            return "uniqueLocal";
        case IPv6Scope::multicast:
            return "multicast";
        case IPv6Scope::documentation:
            return "documentation";
        case IPv6Scope::sixToFour:
            return "sixToFour";
        case IPv6Scope::teredo:
            return "teredo";
        case IPv6Scope::globalUnicast:
            return "globalUnicast";
        case IPv6Scope::reserved:
            return "reserved";
    }
    return {};
}

}  // namespace korvel::cli
