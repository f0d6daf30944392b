// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The one date form of the scan history: an internet date-time in UTC with whole seconds and a
// "Z" designator (2024-05-01T12:34:56Z). Computed on the proleptic Gregorian calendar, so the
// process's time zone never enters.
namespace korvel::InternetDate {

// Microseconds: the clock's own nanoseconds cover only the years 1678-2262, fewer than the
// four-digit years a file may hold.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// The current time.
Date now();

// Exactly "YYYY-MM-DDTHH:MM:SSZ" with an existing calendar day, hours 00-23, minutes and seconds
// 00-59; fractions, offsets, lower-case designators and blanks do not read.
std::optional<Date> parse(std::string_view text);

// The date floored to whole seconds; nothing for a year outside 0000-9999 (no four-digit form).
std::optional<std::string> format(Date date);

}  // namespace korvel::InternetDate
