// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentRecords.h"

#include <algorithm>
#include <numeric>

namespace korvel {

std::vector<std::string> TraceHop::distinctAddresses() const {
    std::vector<std::string> result;
    for (const auto& probe : probes) {
        if (probe.address &&
            std::find(result.begin(), result.end(), *probe.address) == result.end()) {
            result.push_back(*probe.address);
        }
    }
    return result;
}

bool TraceHop::hasAddress() const {
    return std::any_of(probes.begin(), probes.end(),
                       [](const HopProbe& p) { return p.address.has_value(); });
}

std::vector<double> TraceHop::rtts() const {
    std::vector<double> result;
    for (const auto& probe : probes) {
        if (probe.rtt) result.push_back(*probe.rtt);
    }
    return result;
}

std::optional<double> TraceHop::averageRTT() const {
    auto values = rtts();
    if (values.empty()) return std::nullopt;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double TraceHop::lossRatio() const {
    if (probes.empty()) return 0;
    auto lost =
        std::count_if(probes.begin(), probes.end(), [](const HopProbe& p) { return p.isLost(); });
    return static_cast<double>(lost) / static_cast<double>(probes.size());
}

std::vector<std::string> TraceHop::flags() const {
    std::vector<std::string> result;
    for (const auto& probe : probes) {
        if (probe.flag) result.push_back(*probe.flag);
    }
    return result;
}

}  // namespace korvel
