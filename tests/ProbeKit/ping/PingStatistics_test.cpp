// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ping/PingStatistics.h"

#include "support/ProbeTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace korvel {
namespace {

// Pass an empty `ttl` for a reply that carries none.
ProbeOutcome reply(double rtt, std::optional<int> ttl = 64) {
    return ProbeOutcome::EchoReply{probeAddress("127.0.0.1"), rtt, ttl};
}

TEST(PingStatistics, SummarisesRepliesAndCountsEveryOtherOutcomeAsLost) {
    PingStatistics empty;
    // Nothing sent counts as no loss, where a plain division would be 0 / 0.
    EXPECT_EQ(empty.loss(), 0);
    EXPECT_EQ(empty.average(), std::nullopt);
    EXPECT_EQ(empty.standardDeviation(), std::nullopt);
    EXPECT_EQ(empty.estimatedHops(), std::nullopt);

    PingStatistics statistics;
    statistics.add(reply(10, 57));
    statistics.add(ProbeOutcome::Timeout{});
    statistics.add(reply(20, std::nullopt));  // an IPv6 reply keeps the last TTL
    EXPECT_EQ(statistics.sent, 3);
    EXPECT_EQ(statistics.received, 2);
    EXPECT_DOUBLE_EQ(statistics.loss(), 1.0 / 3);
    EXPECT_EQ(statistics.average(), 15);
    EXPECT_EQ(statistics.minimum, 10);
    EXPECT_EQ(statistics.maximum, 20);
    // The mean is 15 and the squared deviations are 25 + 25; divided by the two replies that is
    // 25, whose root is 5. Dividing by one less would give about 7.07.
    EXPECT_DOUBLE_EQ(*statistics.standardDeviation(), 5);
    EXPECT_EQ(statistics.lastTTL, 57);
    // 64 − 57 = 7, from the first reply's TTL.
    EXPECT_EQ(statistics.estimatedHops(), 7);

    for (ProbeOutcome lost :
         {ProbeOutcome(ProbeOutcome::Failed{"x", false}),
          ProbeOutcome(ProbeOutcome::TimeExceeded{probeAddress("1.2.3.4"), 1}),
          ProbeOutcome(ProbeOutcome::Unreachable{probeAddress("1.2.3.4"), 1, 1}),
          ProbeOutcome(ProbeOutcome::TooBig{probeAddress("1.2.3.4"), 1400, 1})}) {
        PingStatistics one;
        one.add(lost);
        EXPECT_EQ(one.sent, 1);
        EXPECT_EQ(one.received, 0);
        EXPECT_EQ(one.loss(), 1);
        EXPECT_EQ(one.minimum, std::nullopt);
    }

    // One reply has an average but no spread, so the deviation is empty and not 0.
    PingStatistics single;
    single.add(reply(7.5));
    EXPECT_EQ(single.average(), 7.5);
    EXPECT_EQ(single.standardDeviation(), std::nullopt);
}

TEST(PingStatistics, EstimatesHopsFromTheNextUsualInitialTTL) {
    struct Case {
        int ttl;
        std::optional<int> hops;
    };
    // The estimate subtracts the TTL from the nearest of 64, 128 and 255 that is not below it: 64
    // gives 0, but 65 gives 128 − 65 = 63. At 256 no start value is left, so there is no estimate.
    for (auto [ttl, hops] : std::vector<Case>{{57, 7},
                                              {64, 0},
                                              {1, 63},
                                              {65, 63},
                                              {116, 12},
                                              {128, 0},
                                              {250, 5},
                                              {255, 0},
                                              {256, {}}}) {
        PingStatistics statistics;
        statistics.add(reply(1, ttl));
        EXPECT_EQ(statistics.estimatedHops(), hops) << ttl;
    }
}

// A million RTTs around a large offset: the sum of squares loses every digit of the spread,
// the running form keeps it.
TEST(PingStatistics, StandardDeviationMatchesATwoPassReferenceOverAMillionSamples) {
    // A fixed seed, so that every run sees the same samples.
    std::mt19937_64 random(7);
    std::normal_distribution<double> jitter(0, 0.05);
    std::vector<double> rtts(1'000'000);
    // Squares are near 10^10, so a million of them sum to about 10^16, where neighbouring doubles
    // are 2 apart, while the squared deviations add up to only about 2500.
    for (auto& rtt : rtts) rtt = 100'000 + jitter(random);

    PingStatistics statistics;
    for (double rtt : rtts) statistics.add(reply(rtt));

    // The reference needs all samples twice: first for the mean, then for the deviations from it,
    // both in long double.
    long double mean = 0;
    for (double rtt : rtts) mean += rtt;
    mean /= rtts.size();
    long double squares = 0;
    for (double rtt : rtts) squares += (rtt - mean) * (rtt - mean);
    // Divides by the full count, the same definition that gives 5 for the replies 10 and 20.
    double reference = static_cast<double>(std::sqrt(squares / rtts.size()));

    ASSERT_TRUE(statistics.standardDeviation());
    // The tolerance is relative: with a deviation near 0.05 it allows about 0.00000005.
    EXPECT_NEAR(*statistics.standardDeviation(), reference, reference * 1e-6);
    EXPECT_NEAR(*statistics.average(), static_cast<double>(mean), 1e-6);
}

}  // namespace
}  // namespace korvel
