// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv4.h"
#include "SubnetKit/addresses/IPv4Network.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace korvel {
namespace {

// Classifies an IPv4 address by looking it up in a table of networks, each paired with a scope.
// The table is written as CIDR text and parsed once, on the first lookup that needs it. A lookup
// settles the limited broadcast address first, then walks the rows in order and returns the scope
// of the first network that contains the address.
struct ScopeRow {
    IPv4Network network;
    IPv4Scope scope;
};

// The special-purpose ranges, first match wins. They do not overlap; only the limited broadcast
// address, tested before the table, lies inside one of them (240.0.0.0/4).
const std::array<ScopeRow, 14>& scopeTable() {
    // Initialisation of a function-local static runs once, even when several threads make the
    // first call together. If a row throws, the table stays uninitialised and the next call tries
    // again.
    static const std::array<ScopeRow, 14> table = [] {
        constexpr std::pair<const char*, IPv4Scope> rows[] = {
            {"0.0.0.0/8", IPv4Scope::thisNetwork},
            {"10.0.0.0/8", IPv4Scope::privateUse},
            {"100.64.0.0/10", IPv4Scope::sharedCGNAT},
            {"127.0.0.0/8", IPv4Scope::loopback},
            {"169.254.0.0/16", IPv4Scope::linkLocal},
            {"172.16.0.0/12", IPv4Scope::privateUse},
            {"192.0.0.0/24", IPv4Scope::ietfProtocol},
            {"192.0.2.0/24", IPv4Scope::documentation},
            {"192.168.0.0/16", IPv4Scope::privateUse},
            {"198.18.0.0/15", IPv4Scope::benchmarking},
            {"198.51.100.0/24", IPv4Scope::documentation},
            {"203.0.113.0/24", IPv4Scope::documentation},
            {"224.0.0.0/4", IPv4Scope::multicast},
            {"240.0.0.0/4", IPv4Scope::reserved},
        };
        std::array<ScopeRow, 14> parsed;
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            auto network = IPv4Network::parse(rows[i].first);
            if (!network) throw std::logic_error("malformed IPv4 scope row");
            parsed[i] = {*network, rows[i].second};
        }
        return parsed;
    }();
    return table;
}

}  // namespace

IPv4Scope IPv4::scope() const {
    if (rawValue == 0xFFFFFFFFu) return IPv4Scope::limitedBroadcast;
    for (const auto& row : scopeTable()) {
        if (row.network.contains(*this)) return row.scope;
    }
    return IPv4Scope::global;
}

}  // namespace korvel
