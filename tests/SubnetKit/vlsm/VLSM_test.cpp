// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/vlsm/VLSM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvel::IPv4Network;
namespace VLSM = korvel::VLSM;

namespace {

// Dereferences the parse result directly, so it is meant for valid literals.
IPv4Network net(const char* text) {
    return *IPv4Network::parse(text);
}

std::vector<std::string> allocationTexts(const VLSM::Result& result) {
    std::vector<std::string> texts;
    for (const auto& allocation : result.allocations) {
        texts.push_back(allocation.request.name + " " + allocation.network.description());
    }
    return texts;
}

std::vector<std::string> freeTexts(const VLSM::Result& result) {
    std::vector<std::string> texts;
    for (const auto& block : result.free) texts.push_back(block.description());
    return texts;
}

TEST(VLSM, PrefixIsTheLongestThatHoldsTheHostsButNoLongerThan30) {
    // A prefix p holds 2^(32-p) - 2 hosts: 6 fit a /29 with its eight addresses, 7 need a /28. One
    // host still gets a /30. The upper limit is 2^32 - 2, which takes a /0; one more has no
    // prefix. For INT64_MAX, adding the two extra addresses before checking the limit would
    // overflow.
    const std::pair<std::int64_t, std::optional<int>> cases[] = {
        {-1, std::nullopt},
        {0, std::nullopt},
        {1, 30},
        {2, 30},
        {3, 29},
        {6, 29},
        {7, 28},
        {14, 28},
        {15, 27},
        {254, 24},
        {255, 23},
        {510, 23},
        {511, 22},
        {4'294'967'294, 0},
        {4'294'967'295, std::nullopt},
        {INT64_MAX, std::nullopt},
    };
    for (auto [hosts, prefix] : cases) {
        EXPECT_EQ(VLSM::prefixForHosts(hosts), prefix) << hosts;
    }
}

TEST(VLSM, PlacesLargestFirstKeepingInputOrderAmongEqualSizes) {
    struct Case {
        const char* network;
        std::vector<VLSM::Request> requests;
        std::vector<std::string> allocations;
        std::vector<std::string> free;
    };
    const Case cases[] = {
        {"192.168.0.0/24",
         {{"A", 50}, {"B", 100}, {"C", 20}},
         {"B 192.168.0.0/25", "A 192.168.0.128/26", "C 192.168.0.192/27"},
         {"192.168.0.224/27"}},
        {"10.0.0.0/24",
         {{"X", 10}, {"Y", 12}},
         {"X 10.0.0.0/28", "Y 10.0.0.16/28"},
         {"10.0.0.32/27", "10.0.0.64/26", "10.0.0.128/25"}},
        {"10.0.0.77/24", {{"A", 100}}, {"A 10.0.0.0/25"}, {"10.0.0.128/25"}},
        {"10.0.0.0/24", {{"A", 126}, {"B", 126}}, {"A 10.0.0.0/25", "B 10.0.0.128/25"}, {}},
        {"10.0.0.0/24", {}, {}, {"10.0.0.0/24"}},
        {"10.0.0.5/24", {}, {}, {"10.0.0.0/24"}},
        {"10.0.0.0/29", {{"p", 1}, {"q", 2}}, {"p 10.0.0.0/30", "q 10.0.0.4/30"}, {}},
        // Filling up to 255.255.255.255 leaves no free block (the cursor reaches 2^32).
        {"255.255.255.0/24", {{"top", 200}}, {"top 255.255.255.0/24"}, {}},
        {"0.0.0.0/0", {{"all", 4'294'967'294}}, {"all 0.0.0.0/0"}, {}},
    };
    for (const Case& c : cases) {
        const auto result = VLSM::plan(net(c.network), c.requests);
        // Must be an ASSERT, as the lines below dereference the result.
        ASSERT_TRUE(result) << c.network;
        EXPECT_EQ(allocationTexts(*result), c.allocations) << c.network;
        EXPECT_EQ(freeTexts(*result), c.free) << c.network;
        // Allocated networks carry no host bits, even if the network passed in does.
        for (const auto& allocation : result->allocations) {
            EXPECT_EQ(allocation.network, allocation.network.normalized());
        }
    }
}

TEST(VLSM, ReportsInvalidHostCountsBeforeMissingSpace) {
    struct Case {
        const char* network;
        std::vector<VLSM::Request> requests;
        VLSM::Failure failure;
    };
    // An invalid count wins even if an earlier request is already too large for the network, and
    // among several the first in input order is named. InsufficientSpace holds the addresses
    // needed, then those available: 32 + 32 + 4 = 68 against the 64 of a /26. The last case needs
    // 2 * 2^32 addresses, a sum that does not fit in 32 bits.
    const Case cases[] = {
        {"10.0.0.0/24", {{"ok", 10}, {"zero", 0}}, VLSM::InvalidHostCount{"zero"}},
        {"10.0.0.0/24", {{"neg", -5}, {"zero", 0}}, VLSM::InvalidHostCount{"neg"}},
        {"10.0.0.0/30", {{"huge", 1000}, {"bad", 4'294'967'295}}, VLSM::InvalidHostCount{"bad"}},
        {"10.0.0.0/26", {{"a", 30}, {"b", 30}, {"c", 2}}, VLSM::InsufficientSpace{68, 64}},
        {"10.0.0.0/31", {{"a", 1}}, VLSM::InsufficientSpace{4, 2}},
        {"10.0.0.0/8",
         {{"a", 4'294'967'294}, {"b", 4'294'967'294}},
         VLSM::InsufficientSpace{8'589'934'592, 16'777'216}},
    };
    for (const Case& c : cases) {
        const auto result = VLSM::plan(net(c.network), c.requests);
        // The error may be read only when there is no plan, so a success has to end the test here.
        ASSERT_FALSE(result) << c.network;
        EXPECT_EQ(result.error(), c.failure) << c.network;
    }
}

}  // namespace
