// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <string_view>

namespace korvel::platform {

// The longest time span handed to a timer: a year, far from overflowing the clock.
inline constexpr double longestSeconds = 86400.0 * 365;

// A time-out or interval given in seconds, as a duration for the libraries. NaN, infinity and
// negative values are no time span: std::invalid_argument, naming `what` ("TCPProbe.connect
// time-out"). Values beyond longestSeconds are cut to it.
std::chrono::nanoseconds checkedSeconds(double seconds, std::string_view what);

// True for a value checkedSeconds accepts.
bool isTimeSpan(double seconds);

}  // namespace korvel::platform
