// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/WatchPlan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using korvel::makeWatchPlan;
using korvel::parseWatchInterval;
using korvel::parseWatchNetwork;
using korvel::WatchPlan;
using std::chrono::seconds;

// Checks how the text given for a watch becomes a WatchPlan. parseWatchInterval and
// parseWatchNetwork each read one value and return either the result or an error with a text;
// makeWatchPlan combines them for a list of networks and one interval. The tables cover the limits
// from both sides, and the later tests cover the error texts and the rules that hold for the plan
// as a whole.
TEST(WatchPlan, ReadsIntervalsInSecondsMinutesAndHoursFromTenSecondsToADay) {
    struct Case {
        std::string text;
        std::optional<seconds> interval;  // nothing: refused
    };
    // Both limits are included: 10s and 24h pass, 9s and 25h do not, and 1440m equals 24h. The
    // long row of nines fits 64 bits as hours but not once multiplied by 3600, so it must be
    // refused and not wrap into range. Signs, blanks, fractions and capital units are refused too.
    const Case cases[] = {
        {"10s", seconds(10)},    {"15m", seconds(900)},     {"1h", seconds(3600)},
        {"24h", seconds(86400)}, {"1440m", seconds(86400)}, {"9s", std::nullopt},
        {"0m", std::nullopt},    {"25h", std::nullopt},     {"99999999999999999h", std::nullopt},
        {"-5m", std::nullopt},   {"+5m", std::nullopt},     {"15", std::nullopt},
        {"m", std::nullopt},     {"15 m", std::nullopt},    {" 15m", std::nullopt},
        {"1.5h", std::nullopt},  {"15M", std::nullopt},     {"1d", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        auto parsed = parseWatchInterval(test.text);
        // Comparing presence first keeps the dereferences below from touching an empty result.
        ASSERT_EQ(parsed.hasValue(), test.interval.has_value());
        if (parsed) {
            EXPECT_EQ(*parsed, *test.interval);
        }
    }
}

TEST(WatchPlan, AcceptsNetworksUpToA20InAddressPrefixForm) {
    struct Case {
        std::string text;
        std::optional<std::string> network;  // normalised; nothing: refused
    };
    const Case cases[] = {
        {"192.168.1.0/24", "192.168.1.0/24"},
        {"192.168.1.77/24", "192.168.1.0/24"},
        {"198.18.16.0/20", "198.18.16.0/20"},
        {"198.18.0.0/19", std::nullopt},
        {"0.0.0.0/0", std::nullopt},
        {"192.168.1.1", std::nullopt},
        {"192.168.1.0/255.255.255.0", std::nullopt},
        {"192.168.1.0/24\n", std::nullopt},
        {"fe80::/64", std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        auto parsed = parseWatchNetwork(test.text);
        ASSERT_EQ(parsed.hasValue(), test.network.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->description(), *test.network);
        }
    }
}

TEST(WatchPlan, RefusalsNameTheValueWithoutItsControlCharacters) {
    // The raw escape byte would start a control sequence if the message were printed on a
    // terminal. It has to appear as the four visible characters \x1b, while the rest of the value
    // stays readable.
    auto refused = parseWatchNetwork("10.0.0.0/8\x1b[2J");
    ASSERT_FALSE(refused.hasValue());
    EXPECT_NE(refused.error().text.find("10.0.0.0/8\\x1b[2J"), std::string::npos)
        << refused.error().text;
    EXPECT_EQ(refused.error().text.find('\x1b'), std::string::npos);
}

TEST(WatchPlan, WatchesEachNetworkOnceAndKeepsTheDefaultIntervalWhenNoneIsGiven) {
    // The first two are the same network once their host bits are cleared, so one is kept, in the
    // order given. An empty interval means the default here, although parseWatchInterval refuses
    // an empty text.
    auto plan = makeWatchPlan({"192.168.1.0/24", "192.168.1.9/24", "10.0.0.0/24"}, "");
    ASSERT_TRUE(plan.hasValue());
    ASSERT_EQ(plan->networks.size(), 2u);
    EXPECT_EQ(plan->networks[0].description(), "192.168.1.0/24");
    EXPECT_EQ(plan->networks[1].description(), "10.0.0.0/24");
    EXPECT_EQ(plan->every, WatchPlan::defaultInterval);
    // The default behind the lab test's expectation that a device missed once is not yet gone.
    EXPECT_EQ(plan->missingRounds, 2);

    // One network that is too large refuses the whole plan, and the error names that one and not
    // the valid one before it.
    auto refused = makeWatchPlan({"192.168.1.0/24", "10.0.0.0/16"}, "1m");
    ASSERT_FALSE(refused.hasValue());
    EXPECT_NE(refused.error().text.find("10.0.0.0/16"), std::string::npos);
    EXPECT_FALSE(makeWatchPlan({"192.168.1.0/24"}, "5s").hasValue());
}

}  // namespace
