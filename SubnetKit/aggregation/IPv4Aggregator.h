// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv4.h"
#include "SubnetKit/addresses/IPv4Network.h"

#include <optional>
#include <span>
#include <vector>

namespace korvel {

// An inclusive address range, first to last; empty when last is below first.
struct IPv4Interval {
    IPv4 first;
    IPv4 last;

    static IPv4Interval of(const IPv4Network& network) {
        return {network.networkAddress(), network.broadcast()};
    }

    bool operator==(const IPv4Interval&) const = default;
};

// Route summarisation over IPv4 networks. All results are normalised networks, ascending.
namespace IPv4Aggregator {

// The fewest aligned blocks that cover exactly `from` … `to`; empty when `to` is below `from`.
std::vector<IPv4Network> blocks(IPv4 from, IPv4 to);

// The exact union of the inputs as the fewest aligned blocks per maximal contiguous range.
// Host bits of the stored addresses are ignored. One sort and one linear merge.
std::vector<IPv4Network> aggregate(std::span<const IPv4Network> networks);
// The same for address ranges (lines such as "10.0.0.5 - 10.0.0.20"); empty ranges add nothing.
std::vector<IPv4Network> aggregate(std::span<const IPv4Interval> ranges);

// The smallest network that contains every input (it may cover more); nothing for no input.
std::optional<IPv4Network> supernet(std::span<const IPv4Network> networks);
std::optional<IPv4Network> supernet(std::span<const IPv4Interval> ranges);

}  // namespace IPv4Aggregator
}  // namespace korvel
