// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/aggregation/IPv4Aggregator.h"

#include <string_view>

namespace korvel {

// One line of a network list as iprange and aggregate read them: a network ("10.0.0.0/8",
// "10.0.0.0/255.0.0.0", "10.0.0.0 255.0.0.0", a lone address for a /32) or an address range
// ("10.0.0.5 - 10.0.0.20"). Blank lines and everything after "#" are ignored.
struct NetworkListLine {
    enum class Kind { blank, entry, invalid };

    Kind kind = Kind::blank;
    // The addresses the entry covers (host bits of a network are dropped); only for `entry`.
    IPv4Interval range;

    static NetworkListLine parse(std::string_view line);

    bool operator==(const NetworkListLine&) const = default;
};

}  // namespace korvel
