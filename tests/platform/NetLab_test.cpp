// SPDX-License-Identifier: Apache-2.0
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace korvel::test;

namespace {

// Builds a routed lab, pings its target from the client over IPv4 and IPv6, then runs the disabled
// test below inside the client's namespace to check the hosts file set for it. The host names are
// copied out of the inner block because the closing checks on /run/netns and /etc/netns need them
// after the lab is destroyed.
TEST(NetLab, RoutedLabForwardsBetweenClientAndTargetAndIsRemovedAfterwards) {
    if (!isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    std::vector<std::string> names;
    {
        RoutedLab lab;
        names = lab.lab.hosts();
        auto v4 = lab.lab.exec(lab.client, {"ping", "-c1", "-W5", RoutedLab::targetV4});
        EXPECT_EQ(v4.exitCode, 0) << v4.output;
        auto v6 = lab.lab.exec(lab.client, {"ping", "-6", "-c1", "-W5", RoutedLab::targetV6});
        EXPECT_EQ(v6.exitCode, 0) << v6.output;
        lab.lab.setHosts(lab.client, "198.18.2.2 target.lab\n");
        auto inner = runTestInNamespace(lab.client, "NetLab.DISABLED_InsideSeesTheLabHostsFile");
        EXPECT_EQ(inner.exitCode, 0) << inner.output;
        // A GoogleTest filter that matches nothing can also exit with 0, so the summary line is
        // what proves the inner test ran.
        EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
    }
    for (const auto& name : names) {
        EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
        EXPECT_FALSE(std::filesystem::exists("/etc/netns/" + name)) << name;
    }
}

TEST(NetLab, DISABLED_InsideSeesTheLabHostsFile) {
    ASSERT_TRUE(insideLab());
    std::ifstream hosts("/etc/hosts");
    std::stringstream text;
    text << hosts.rdbuf();
    EXPECT_NE(text.str().find("target.lab"), std::string::npos);
}

}  // namespace
