// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv6.h"
#include "SubnetKit/addresses/IPv6Network.h"

#include <array>
#include <stdexcept>
#include <utility>

namespace korvel {
namespace {

// Classifies an IPv6 address, first by exact comparison for the unspecified and loopback addresses
// and then by a table of networks searched in order. The table is parsed from prefix text on first
// use and shared by later lookups. An address that matches no row is reported as reserved, not as
// global.
struct ScopeRow {
    IPv6Network network;
    IPv6Scope scope;
};

// First match wins: documentation, 6to4 and Teredo lie inside 2000::/3 and must come before it.
const std::array<ScopeRow, 8>& scopeTable() {
    // The static is initialised once, also under concurrent first calls. A row that fails to parse
    // throws and leaves it uninitialised, so the next call parses again.
    static const std::array<ScopeRow, 8> table = [] {
        constexpr std::pair<const char*, IPv6Scope> rows[] = {
            {"::ffff:0:0/96", IPv6Scope::ipv4Mapped},
            {"fe80::/10", IPv6Scope::linkLocal},
            {"fc00::/7", IPv6Scope::uniqueLocal},
            {"ff00::/8", IPv6Scope::multicast},
            {"2001:db8::/32", IPv6Scope::documentation},
            {"2002::/16", IPv6Scope::sixToFour},
            {"2001::/32", IPv6Scope::teredo},
            {"2000::/3", IPv6Scope::globalUnicast},
        };
        std::array<ScopeRow, 8> parsed;
        for (std::size_t i = 0; i < parsed.size(); ++i) {
            auto network = IPv6Network::parse(rows[i].first);
            if (!network) throw std::logic_error("malformed IPv6 scope row");
            parsed[i] = {*network, rows[i].second};
        }
        return parsed;
    }();
    return table;
}

}  // namespace

IPv6Scope IPv6::scope() const {
    if (high == 0 && low == 0) return IPv6Scope::unspecified;
    if (high == 0 && low == 1) return IPv6Scope::loopback;
    for (const auto& row : scopeTable()) {
        // 2001:db8::1 stops at the documentation row. 2001:4860::1 misses it and also 2001::/32,
        // whose second group is zero, and so reaches 2000::/3.
        if (row.network.contains(*this)) return row.scope;
    }
    return IPv6Scope::reserved;
}

}  // namespace korvel
