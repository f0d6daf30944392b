// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/icmp/ProbeOutcome.h"

#include <cstdint>
#include <optional>

namespace korvel {

// The summary of a ping run: counts, loss and round-trip figures of the echo replies, the TTL
// of the last reply and the hop count it suggests. Feed it every outcome of the run.
struct PingStatistics {
    std::int64_t sent = 0;
    std::int64_t received = 0;
    std::optional<double> minimum;  // milliseconds
    std::optional<double> maximum;
    std::optional<int> lastTTL;
    double total = 0;  // sum of reply RTTs
    // Running mean and sum of squared deviations (Welford): unlike a sum of squares, they stay
    // exact enough over millions of samples with a large common offset.
    double mean = 0;
    double squaredDeviations = 0;

    // Counts the outcome as sent; an echo reply also as received, with its RTT and TTL.
    void add(const ProbeOutcome& outcome);

    // (sent − received) / sent, a fraction; 0 when nothing was sent.
    double loss() const;
    // None without replies.
    std::optional<double> average() const;
    // Population standard deviation (divided by n); none with fewer than two replies.
    std::optional<double> standardDeviation() const;
    // Hops from the smallest usual initial TTL (64, 128, 255) not below the last TTL.
    std::optional<int> estimatedHops() const;

    bool operator==(const PingStatistics&) const = default;
};

}  // namespace korvel
