// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace korvel::bench {

struct Percentiles {
    double p50 = 0;
    double p99 = 0;
    double max = 0;
};

// Nearest-rank percentiles of `samples`; zeros when there are none.
inline Percentiles percentiles(std::vector<double> samples) {
    if (samples.empty()) return {};
    std::sort(samples.begin(), samples.end());
    auto rank = [&](double fraction) {
        auto index =
            static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(samples.size())));
        return samples[std::clamp<std::size_t>(index, 1, samples.size()) - 1];
    };
    return {rank(0.50), rank(0.99), samples.back()};
}

}  // namespace korvel::bench
