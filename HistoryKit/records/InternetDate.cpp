// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/InternetDate.h"

#include <cstdio>

namespace korvel::InternetDate {
namespace {

// The value of `count` ASCII digits at `text[at]`, or -1 when any is not a digit.
int digits(std::string_view text, std::size_t at, std::size_t count) {
    // Reads text[at] up to text[at + count - 1] without a bounds check, so parse settles the
    // length before it calls this.
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        // Each step shifts the value one decimal place: "34" gives 0 * 10 + 3 = 3, then 3 * 10 + 4
        // = 34.
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

Date now() {
    return std::chrono::time_point_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now());
}

std::optional<Date> parse(std::string_view text) {
    using namespace std::chrono;
    // The length is tested first, since the fixed positions read after it are in range only for a
    // text of exactly 20 characters.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
    int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
    if (y < 0 || mo < 0 || d < 0 || h < 0 || mi < 0 || s < 0) return std::nullopt;
    if (h > 23 || mi > 59 || s > 59) return std::nullopt;
    year_month_day day{year{y}, month{static_cast<unsigned>(mo)},
                       std::chrono::day{static_cast<unsigned>(d)}};
    // ok() knows month lengths and leap years: 2024-02-29 passes, while 2023-02-29 and month 00 do
    // not.
    if (!day.ok()) return std::nullopt;
    return Date(sys_days(day)) + hours(h) + minutes(mi) + seconds(s);
}

std::optional<std::string> format(Date date) {
    using namespace std::chrono;
    // floor rounds towards the past, where a cast would round towards zero: half a second before
    // 1970 becomes 1969-12-31T23:59:59Z, and the time of day counted from dayStart cannot turn
    // negative.
    auto whole = floor<seconds>(date);
    auto dayStart = floor<days>(whole);
    year_month_day day(dayStart);
    int y = static_cast<int>(day.year());
    if (y < 0 || y > 9999) return std::nullopt;
    hh_mm_ss time(whole - dayStart);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02ld:%02ld:%02lldZ", y,
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()),
                  static_cast<long>(time.hours().count()),
                  static_cast<long>(time.minutes().count()),
                  static_cast<long long>(time.seconds().count()));
    return std::string(text);
}

}  // namespace korvel::InternetDate
