// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/survey/LANSurvey.h"

#include "support/ARPText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using korvel::IPv4;
using korvel::IPv4Network;
using korvel::LANNeighbour;
namespace LANSurvey = korvel::LANSurvey;

using korvel::test::describeNeighbours;

namespace {

// The address text must be valid, as the parse result is dereferenced unchecked.
LANNeighbour rec(const char* ip, const char* mac, const char* interface = "eth0") {
    return {*IPv4::parse(ip), mac, std::string(interface)};
}

TEST(LANSurvey, KeepsTheNetworksEntriesInNumericOrder) {
    const std::vector<LANNeighbour> table = {
        rec("10.0.0.10", "02:00:00:00:00:0a"),
        rec("10.0.1.2", "02:00:00:01:00:02"),  // outside
        rec("10.0.0.2", "02:00:00:00:00:02", "eth1"),
        rec("10.0.0.2", "02:00:00:00:00:02", "eth0"),  // same address, other interface: kept after
        rec("10.0.0.255", "02:00:00:00:00:ff"),        // the broadcast address is still in the /24
        rec("10.0.0.9", "02:00:00:00:00:09"),
        rec("9.255.255.255", "02:00:00:00:00:99"),
    };
    auto network = *IPv4Network::parse("10.0.0.0/24");
    EXPECT_EQ(
        describeNeighbours(LANSurvey::inNetwork(table, network)),
        describeNeighbours(
            {rec("10.0.0.2", "02:00:00:00:00:02", "eth1"),
             rec("10.0.0.2", "02:00:00:00:00:02", "eth0"), rec("10.0.0.9", "02:00:00:00:00:09"),
             rec("10.0.0.10", "02:00:00:00:00:0a"), rec("10.0.0.255", "02:00:00:00:00:ff")}));
    // A network without entries and an empty table both give an empty list.
    EXPECT_TRUE(LANSurvey::inNetwork(table, *IPv4Network::parse("10.9.0.0/24")).empty());
    EXPECT_TRUE(LANSurvey::inNetwork({}, network).empty());
}

}  // namespace
