// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ping/PingStatistics.h"

#include <algorithm>
#include <cmath>

namespace korvel {

void PingStatistics::add(const ProbeOutcome& outcome) {
    ++sent;
    auto reply = outcome.as<ProbeOutcome::EchoReply>();
    if (!reply) return;
    ++received;
    if (reply->ttl) lastTTL = reply->ttl;
    double rtt = reply->rtt;
    total += rtt;
    double delta = rtt - mean;
    mean += delta / static_cast<double>(received);
    squaredDeviations += delta * (rtt - mean);
    minimum = minimum ? std::min(*minimum, rtt) : rtt;
    maximum = maximum ? std::max(*maximum, rtt) : rtt;
}

double PingStatistics::loss() const {
    if (sent == 0) return 0;
    return static_cast<double>(sent - received) / static_cast<double>(sent);
}

std::optional<double> PingStatistics::average() const {
    if (received == 0) return std::nullopt;
    return total / static_cast<double>(received);
}

std::optional<double> PingStatistics::standardDeviation() const {
    if (received < 2) return std::nullopt;
    return std::sqrt(std::max(0.0, squaredDeviations / static_cast<double>(received)));
}

std::optional<int> PingStatistics::estimatedHops() const {
    if (!lastTTL) return std::nullopt;
    for (int initial : {64, 128, 255}) {
        if (initial >= *lastTTL) return initial - *lastTTL;
    }
    return std::nullopt;
}

}  // namespace korvel
