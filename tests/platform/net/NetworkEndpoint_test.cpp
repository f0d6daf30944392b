// SPDX-License-Identifier: Apache-2.0
#include "platform/net/NetworkEndpoint.h"

#include <gtest/gtest.h>

using namespace korvel::platform;

namespace {

// Checks the text form of host and service endpoints, and that equality takes in the kind as well
// as the fields.
TEST(NetworkEndpoint, DescriptionBracketsIPv6AndNamesServices) {
    struct Case {
        NetworkEndpoint endpoint;
        const char* text;
    };
    // Brackets keep an IPv6 address's colons apart from the port's. "local." and "local" both end
    // in a single dot, and an interface follows after a percent sign.
    const Case cases[] = {
        {NetworkEndpoint::hostPort("192.0.2.1", 5033), "192.0.2.1:5033"},
        {NetworkEndpoint::hostPort("agent.local", 80), "agent.local:80"},
        {NetworkEndpoint::hostPort("fe80::1%eth0", 5033), "[fe80::1%eth0]:5033"},
        {NetworkEndpoint::service("Büro-Mac", "_korvelagent._tcp", "local."),
         "Büro-Mac._korvelagent._tcp.local."},
        {NetworkEndpoint::service("A", "_korvelagent._tcp", "local", "eth0"),
         "A._korvelagent._tcp.local.%eth0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.endpoint.description(), c.text);
}

TEST(NetworkEndpoint, EqualityComparesKindAndEveryField) {
    EXPECT_EQ(NetworkEndpoint::hostPort("a", 1), NetworkEndpoint::hostPort("a", 1));
    EXPECT_NE(NetworkEndpoint::hostPort("a", 1), NetworkEndpoint::hostPort("a", 2));
    // A named interface differs from none given.
    EXPECT_NE(NetworkEndpoint::service("a", "t", "d", "eth0"),
              NetworkEndpoint::service("a", "t", "d"));
    // Same leading text and port 0, yet the kinds differ.
    EXPECT_NE(NetworkEndpoint::service("a", "t", "d"), NetworkEndpoint::hostPort("a", 0));
}

}  // namespace
