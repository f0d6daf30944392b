// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime/Seconds.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace korvel::platform {

bool isTimeSpan(double seconds) {
    return std::isfinite(seconds) && seconds >= 0;
}

std::chrono::nanoseconds checkedSeconds(double seconds, std::string_view what) {
    if (!isTimeSpan(seconds)) {
        // A NaN would pass a clamp unchanged and make the conversion undefined.
        throw std::invalid_argument(std::string(what) +
                                    " must be a finite number of seconds of at least 0, not " +
                                    std::to_string(seconds));
    }
    return std::chrono::nanoseconds(
        static_cast<std::int64_t>(std::min(seconds, longestSeconds) * 1e9));
}

}  // namespace korvel::platform
