// SPDX-License-Identifier: Apache-2.0
// `korvel interfaces` inside a lab host whose addresses the test sets.

#include "support/JSONLines.h"
#include "support/Processes.h"
#include "support/Subprocess.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace korvel {
namespace {

using test::jsonLines;
using test::NetLab;

// Inside this unnamed namespace the plain name korvel means this path, not the enclosing
// namespace.
const std::string korvel = KORVEL_BINARY_DIR "/cli/korvel";

TEST(InterfacesCommandLab, ListsTheAddressesOfTheHostsInterfaces) {
    if (!test::isRoot()) GTEST_SKIP() << "network namespaces need root";
    NetLab lab;
    auto host = lab.addHost("host");
    auto peer = lab.addHost("peer");
    // The interface under test gets one IPv4 and one global IPv6 address; the link-local one
    // expected below is not set here but comes from the system.
    lab.link(host, "eth0", {"198.18.1.77/24", "2001:2:0:1::77/64"}, peer, "eth0",
             {"198.18.1.1/24"});

    auto plain = lab.exec(host, {korvel, "interfaces"});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_NE(plain.output.find("198.18.1.77/24"), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find(" 198.18.1.0/24\n"), std::string::npos) << plain.output;
    EXPECT_NE(plain.output.find("2001:2:0:1::77/64"), std::string::npos) << plain.output;
    EXPECT_EQ(plain.output.find("127.0.0.1"), std::string::npos) << "loopback is left out";

    auto json = lab.exec(host, {korvel, "interfaces", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    auto objects = jsonLines(json.output);
    // Fatal, because objects[0] and back() need elements. The total is only a lower bound, as the
    // number of IPv6 addresses is not fixed.
    ASSERT_GE(objects.size(), 3u) << json.output;
    EXPECT_EQ(objects[0], (nlohmann::json{{"type", "ipv4"},
                                          {"interface", "eth0"},
                                          {"address", "198.18.1.77"},
                                          {"prefix", 24},
                                          {"network", "198.18.1.0/24"}}));
    // Counted from the output itself and compared with the summary at the end, so the two must
    // agree whatever the number is.
    int ipv6 = 0;
    bool global = false, linkLocal = false;
    for (const auto& object : objects) {
        if (object["type"] != "ipv6") continue;
        ++ipv6;
        EXPECT_EQ(object["interface"], "eth0");
        // Stays false if the address is missing and also if it is listed with a prefix other than
        // 64.
        if (object["address"] == "2001:2:0:1::77") global = object["prefix"] == 64;
        if (object["scope"] == "linkLocal") linkLocal = object["prefix"] == 64;
    }
    EXPECT_TRUE(global) << json.output;
    EXPECT_TRUE(linkLocal) << json.output;
    EXPECT_EQ(objects.back(), (nlohmann::json{{"type", "summary"}, {"ipv4", 1}, {"ipv6", ipv6}}));
}

}  // namespace
}  // namespace korvel
