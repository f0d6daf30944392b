// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/vlsm/VLSM.h"

#include "SubnetKit/aggregation/IPv4Aggregator.h"

#include <algorithm>
#include <bit>

namespace korvel::VLSM {

std::optional<int> prefixForHosts(std::int64_t hosts) {
    if (hosts < 1 || hosts > maximumHosts) return std::nullopt;
    if (hosts < 3) return 30;
    return 32 - std::bit_width(static_cast<std::uint64_t>(hosts) + 1);
}

PlanResult plan(const IPv4Network& network, std::span<const Request> requests) {
    struct Sized {
        int prefix;
        std::size_t position;
    };
    std::vector<Sized> sized;
    sized.reserve(requests.size());
    for (std::size_t i = 0; i < requests.size(); ++i) {
        auto prefix = prefixForHosts(requests[i].hosts);
        if (!prefix) return Failure(InvalidHostCount{requests[i].name});
        sized.push_back({*prefix, i});
    }
    // Largest block first; equal sizes keep their input order.
    std::sort(sized.begin(), sized.end(), [](const Sized& a, const Sized& b) {
        return a.prefix != b.prefix ? a.prefix < b.prefix : a.position < b.position;
    });

    // Each block holds at most 2^32 addresses: the sum outgrows 64 bits only beyond 2^32
    // requests, more than memory holds.
    std::uint64_t needed = 0;
    for (const Sized& request : sized) needed += std::uint64_t{1} << (32 - request.prefix);
    const std::uint64_t available = network.addressCount();
    if (needed > available) return Failure(InsufficientSpace{needed, available});

    Result result;
    result.allocations.reserve(sized.size());
    std::uint64_t cursor = network.networkAddress().rawValue;
    for (const Sized& request : sized) {
        result.allocations.push_back(
            {requests[request.position],
             IPv4Network(IPv4(static_cast<std::uint32_t>(cursor)), request.prefix)});
        cursor += std::uint64_t{1} << (32 - request.prefix);
    }
    // A plan that fills the network up to 255.255.255.255 leaves the cursor at 2^32: no rest.
    if (cursor <= network.broadcast().rawValue) {
        result.free =
            IPv4Aggregator::blocks(IPv4(static_cast<std::uint32_t>(cursor)), network.broadcast());
    }
    return result;
}

}  // namespace korvel::VLSM
