// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/InternetDate.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

namespace {

using korvel::InternetDate::Date;
using namespace std::chrono;

// Checks that InternetDate reads and writes one strict UTC form, with the same results in every
// process time zone tried. epochSeconds() reduces a parsed date to whole seconds since 1970 and
// passes a refusal on as nullopt, so one comparison covers both the value and the rejection. The
// fixture sets TZ around each test, and the suite at the end repeats both tests for each zone
// listed.
std::optional<std::int64_t> epochSeconds(const std::string& text) {
    auto date = korvel::InternetDate::parse(text);
    if (!date) return std::nullopt;
    return duration_cast<seconds>(date->time_since_epoch()).count();
}

// The calendar is computed, not taken from the process's zone: an odd zone changes nothing.
class InternetDateTest : public testing::TestWithParam<const char*> {
  protected:
    // zone_ is a member and so is built before SetUp runs; tzset then makes the C library take up
    // the new TZ.
    void SetUp() override { tzset(); }
    void TearDown() override {
        // The variable has to be restored before tzset is called again, or the C library would
        // keep the test's zone for later tests.
        zone_.reset();
        tzset();
    }
    std::optional<korvel::test::ScopedEnv> zone_{std::in_place, "TZ", GetParam()};
};

TEST_P(InternetDateTest, ReadsOnlyTheStrictForm) {
    struct Case {
        std::string text;
        std::optional<std::int64_t> seconds;
    };
    const Case cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2024-05-01T12:34:56Z", 1714566896},
        {"2024-02-29T23:59:59Z", 1709251199},  // leap day
        {"2000-02-29T00:00:00Z", 951782400},   // divisible by 400
        {"1969-12-31T23:59:59Z", -1},
        {"9999-12-31T23:59:59Z", 253402300799},
        {"1900-02-29T00:00:00Z", std::nullopt},  // divisible by 100 only
        {"2023-02-29T00:00:00Z", std::nullopt},
        {"2024-04-31T00:00:00Z", std::nullopt},
        {"2024-13-01T00:00:00Z", std::nullopt},
        {"2024-00-01T00:00:00Z", std::nullopt},
        {"2024-05-00T00:00:00Z", std::nullopt},
        {"2024-05-01T24:00:00Z", std::nullopt},
        {"2024-05-01T12:60:00Z", std::nullopt},
        {"2024-05-01T12:34:60Z", std::nullopt},
        {"2024-05-01T12:34:56.5Z", std::nullopt},  // fractions do not read
        {"2024-05-01T12:34:56+00:00", std::nullopt},
        {"2024-05-01T12:34:56z", std::nullopt},
        {"2024-05-01t12:34:56Z", std::nullopt},
        {"2024-05-01 12:34:56Z", std::nullopt},
        {" 2024-05-01T12:34:56Z", std::nullopt},
        {"2024-05-01T12:34:56Z ", std::nullopt},
        {"2024-5-01T12:34:56Z", std::nullopt},
        {"+024-05-01T12:34:56Z", std::nullopt},
        {"2024-05-01T12:34:5Z", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(epochSeconds(c.text), c.seconds) << c.text;
}

TEST_P(InternetDateTest, WritesWholeSecondsInUTC) {
    struct Case {
        Date date;
        std::optional<std::string> text;
    };
    // Half a second before 1970 is -0.5 s, which floors to -1 and gives 23:59:59; cutting towards
    // zero would give 1970-01-01T00:00:00Z.
    const Case cases[] = {
        {Date(seconds(1714566896)), "2024-05-01T12:34:56Z"},
        {Date(seconds(1714566896) + milliseconds(999)), "2024-05-01T12:34:56Z"},
        {Date(seconds(-1) + milliseconds(500)), "1969-12-31T23:59:59Z"},  // floors, not towards 0
        {Date(seconds(0)), "1970-01-01T00:00:00Z"},
        {Date(seconds(253402300799)), "9999-12-31T23:59:59Z"},
        {Date(seconds(253402300800)), std::nullopt},  // year 10000 has no four-digit form
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvel::InternetDate::format(c.date), c.text)
            << c.date.time_since_epoch().count();
        if (c.text) {
            // Writing drops the fraction, so reading back gives the floored second and not the
            // original date.
            EXPECT_EQ(korvel::InternetDate::parse(*c.text), floor<seconds>(c.date));
        }
    }
}

// These zones lie off whole hours from UTC, apart from UTC itself. The last is a POSIX rule, where
// a plus sign means west, so it stands for UTC-3:45.
INSTANTIATE_TEST_SUITE_P(Zones, InternetDateTest,
                         testing::Values("UTC", "Pacific/Chatham", "America/St_Johns",
                                         "<-0345>+3:45"));

}  // namespace
