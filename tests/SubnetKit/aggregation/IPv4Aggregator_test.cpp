// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/aggregation/IPv4Aggregator.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using korvel::IPv4;
using korvel::IPv4Interval;
using korvel::IPv4Network;
namespace IPv4Aggregator = korvel::IPv4Aggregator;

namespace {

// These tests check the arithmetic that turns IPv4 ranges and networks into minimal lists of
// aligned blocks. Inputs are written as text, converted to values, passed to blocks, aggregate or
// supernet, and the results are turned back into text for comparison. Splitting handles one
// inclusive range, aggregating forms the exact union of many, and the supernet is a single network
// that may cover more than its inputs. A final test compares a large generated list with the
// result of Python's ipaddress module.
IPv4 ip(const char* text) {
    return *IPv4::parse(text);
}

std::vector<IPv4Network> nets(const std::vector<std::string>& texts) {
    std::vector<IPv4Network> result;
    for (const std::string& text : texts) result.push_back(*IPv4Network::parse(text));
    return result;
}

// Keeps the order of the networks, so comparisons against these strings also check that the
// results are sorted.
std::vector<std::string> texts(const std::vector<IPv4Network>& networks) {
    std::vector<std::string> result;
    for (const IPv4Network& network : networks) result.push_back(network.description());
    return result;
}

TEST(IPv4Aggregator, BlocksSplitARangeIntoTheFewestAlignedBlocks) {
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"10.0.0.5",
         "10.0.0.20",
         {"10.0.0.5/32", "10.0.0.6/31", "10.0.0.8/29", "10.0.0.16/30", "10.0.0.20/32"}},
        {"0.0.0.0", "255.255.255.255", {"0.0.0.0/0"}},
        {"10.0.0.7", "10.0.0.7", {"10.0.0.7/32"}},
        {"10.0.0.8", "10.0.0.7", {}},
        {"255.255.255.255", "255.255.255.255", {"255.255.255.255/32"}},
        {"255.255.255.254", "255.255.255.255", {"255.255.255.254/31"}},
        {"128.0.0.0", "255.255.255.255", {"128.0.0.0/1"}},
        {"192.168.0.0", "192.168.1.255", {"192.168.0.0/23"}},
        {"192.168.1.0", "192.168.2.255", {"192.168.1.0/24", "192.168.2.0/24"}},
    };
    for (const Case& c : cases) {
        const auto blocks = IPv4Aggregator::blocks(ip(c.from), ip(c.to));
        EXPECT_EQ(texts(blocks), c.expected) << c.from << " … " << c.to;
    }
    // The worst case: every block aligned, contiguous, together covering exactly the range.
    const auto blocks = IPv4Aggregator::blocks(ip("0.0.0.1"), ip("255.255.255.254"));
    // Holds the address at which the next block must start. It is 64 bits wide so that adding one
    // to a broadcast address cannot wrap.
    std::uint64_t next = 1;
    for (const IPv4Network& block : blocks) {
        EXPECT_EQ(block, block.normalized());
        // A gap or an overlap between two neighbouring blocks shows up here, because each start
        // must follow directly on the previous end.
        EXPECT_EQ(block.networkAddress().rawValue, next);
        next = std::uint64_t{block.broadcast().rawValue} + 1;
    }
    EXPECT_EQ(next, 0xFFFFFFFFu);
    // Block sizes grow from 1 to 2^30 in the lower half of the space and shrink back to 1 in the
    // upper half, 31 blocks each.
    EXPECT_EQ(blocks.size(), 62u);
}

TEST(IPv4Aggregator, AggregateGivesTheExactUnionAsFewestBlocks) {
    struct Case {
        std::vector<std::string> input;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"192.168.0.0/24", "192.168.1.0/24"}, {"192.168.0.0/23"}},
        {{"192.168.1.0/24", "192.168.2.0/24"}, {"192.168.1.0/24", "192.168.2.0/24"}},
        {{"10.0.0.0/8", "10.1.2.0/24"}, {"10.0.0.0/8"}},
        {{"10.1.2.0/24", "10.0.0.0/8"}, {"10.0.0.0/8"}},  // nested, larger one later
        {{"10.0.0.0/24", "10.0.0.0/24"}, {"10.0.0.0/24"}},
        {{"10.0.0.7/24"}, {"10.0.0.0/24"}},
        {{}, {}},
        {{"0.0.0.0/0", "10.0.0.0/8"}, {"0.0.0.0/0"}},
        {{"10.0.0.128/25", "10.0.1.0/25"}, {"10.0.0.128/25", "10.0.1.0/25"}},
        {{"10.0.0.0/25", "10.0.0.128/26", "10.0.0.192/26"}, {"10.0.0.0/24"}},
        {{"10.0.0.0/26", "10.0.0.32/27", "10.0.0.64/26"}, {"10.0.0.0/25"}},  // overlap, extend
        {{"10.0.0.0/24", "10.0.0.5/32", "10.0.2.0/24"}, {"10.0.0.0/24", "10.0.2.0/24"}},
        // Adjacency at the top of the space must not wrap to 0.0.0.0.
        {{"255.255.255.0/24", "255.255.254.0/24", "0.0.0.0/24"},
         {"0.0.0.0/24", "255.255.254.0/23"}},
        {{"255.255.255.255/32", "0.0.0.0/32"}, {"0.0.0.0/32", "255.255.255.255/32"}},
    };
    for (const Case& c : cases) {
        const auto input = nets(c.input);
        EXPECT_EQ(texts(IPv4Aggregator::aggregate(input)), c.expected)
            << ::testing::PrintToString(c.input);
        // The same input as intervals must give the same list, which keeps the two overloads in
        // step.
        std::vector<IPv4Interval> ranges;
        for (const IPv4Network& network : input) ranges.push_back(IPv4Interval::of(network));
        EXPECT_EQ(texts(IPv4Aggregator::aggregate(ranges)), c.expected);
    }
}

TEST(IPv4Aggregator, RangesAggregateAndEmptyRangesAddNothing) {
    // The first two ranges touch at 20 and 21 and join to 5 to 31. The third ends before it starts
    // and therefore counts as empty.
    const std::vector<IPv4Interval> ranges = {{ip("10.0.0.5"), ip("10.0.0.20")},
                                              {ip("10.0.0.21"), ip("10.0.0.31")},
                                              {ip("10.0.0.9"), ip("10.0.0.8")}};
    EXPECT_EQ(
        texts(IPv4Aggregator::aggregate(ranges)),
        (std::vector<std::string>{"10.0.0.5/32", "10.0.0.6/31", "10.0.0.8/29", "10.0.0.16/28"}));
    // With nothing but an empty range there is no address to cover, so there is no supernet
    // either.
    EXPECT_EQ(IPv4Aggregator::supernet(std::vector<IPv4Interval>{{ip("1.0.0.1"), ip("1.0.0.0")}}),
              std::nullopt);
    EXPECT_EQ(IPv4Aggregator::supernet(ranges), IPv4Network::parse("10.0.0.0/27"));
}

TEST(IPv4Aggregator, SupernetIsTheSmallestCoveringNetwork) {
    struct Case {
        std::vector<std::string> input;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{"192.168.1.0/24", "192.168.2.0/24"}, "192.168.0.0/22"},
        {{"10.0.0.1/32"}, "10.0.0.1/32"},
        {{"0.0.0.0/1", "128.0.0.0/1"}, "0.0.0.0/0"},
        {{"10.1.2.3/16"}, "10.1.0.0/16"},
        {{"10.0.0.0/24", "10.0.0.128/25"}, "10.0.0.0/24"},
        {{"255.255.255.255/32", "255.255.255.254/32"}, "255.255.255.254/31"},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto result = IPv4Aggregator::supernet(nets(c.input));
        EXPECT_EQ(result ? std::optional(result->description()) : std::nullopt, c.expected)
            << ::testing::PrintToString(c.input);
    }
}

// Python's ipaddress.collapse_addresses computes the same union independently.
TEST(IPv4Aggregator, AgreesWithPythonCollapseAddresses) {
    // A fixed seed gives the same input on each run, so a mismatch can be reproduced.
    std::mt19937 random(20261216);
    // The repeated 24 and 32 make these lengths twice as likely as the others.
    const int lengths[] = {8, 12, 16, 18, 20, 22, 23, 24, 24, 25, 26, 28, 30, 31, 32, 32};
    std::vector<IPv4Network> input;
    // Most prefixes fall into one /12 so that they overlap, nest and touch; some anywhere.
    for (int i = 0; i < 4000; ++i) {
        const int prefix = lengths[random() % std::size(lengths)];
        std::uint32_t address = random();
        if (i % 8 != 0) address = 0x0A000000 | (address & 0x000FFFFF);
        // The host bits stay in, so the aggregator has to drop them itself.
        input.emplace_back(IPv4(address), prefix);
    }
    korvel::test::TempDir dir;
    const auto listPath = dir.path() / "networks.txt";
    {
        // The inner block closes the stream, which writes out its buffer before Python opens the
        // file.
        std::ofstream list(listPath);
        // ip_network is strict by default and raises an error on set host bits, so the file gets
        // normalised networks.
        for (const IPv4Network& network : input) list << network.normalized() << '\n';
    }
    const auto python = korvel::test::runProgram(
        {"python3", "-c",
         "import ipaddress, sys\n"
         "nets = [ipaddress.ip_network(l.strip()) for l in open(sys.argv[1]) if l.strip()]\n"
         "for n in ipaddress.collapse_addresses(nets): print(n)\n",
         listPath.string()});
    ASSERT_EQ(python.exitCode, 0) << python.output;

    std::string ours;
    // One network per line with a final line feed matches what print produces, so the outputs can
    // be compared as whole strings, order included.
    for (const IPv4Network& network : IPv4Aggregator::aggregate(input)) {
        ours += network.description() + "\n";
    }
    EXPECT_EQ(ours, python.output);
    EXPECT_GT(std::count(ours.begin(), ours.end(), '\n'), 100);  // the list did not collapse
}

}  // namespace
