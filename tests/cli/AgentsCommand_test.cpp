// SPDX-License-Identifier: Apache-2.0
// `korvel agents` against a private avahi-daemon with published agents.

#include "support/JSONLines.h"
#include "support/Subprocess.h"
#include "support/services/AvahiDaemon.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

using korvel::test::AvahiDaemon;
using korvel::test::jsonLines;
using korvel::test::runProgram;

namespace {

const std::string korvel = KORVEL_BINARY_DIR "/cli/korvel";

TEST(AgentsCommand, ListsAgentsSortedByNameOncePerInstance) {
    if (auto why = AvahiDaemon::unavailableReason()) GTEST_SKIP() << *why;
    AvahiDaemon daemon;
    auto lower = daemon.publish("a", "_korvelagent._tcp", 6001);
    auto upper = daemon.publish("B", "_korvelagent._tcp", 6002);
    auto other = daemon.publish("not an agent", "_http._tcp", 6003);

    auto json = runProgram({korvel, "agents", "--wait", "2", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    auto lines = jsonLines(json.output);
    ASSERT_EQ(lines.size(), 2u) << json.output;
    EXPECT_EQ(lines[0]["name"], "B");
    EXPECT_EQ(lines[1]["name"], "a");
    ASSERT_FALSE(lines[0]["addresses"].empty());
    EXPECT_NE(lines[0]["addresses"][0].get<std::string>().find(":6002"), std::string::npos);

    auto plain = runProgram({korvel, "agents", "--wait", "2"});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    // To a pipe: one line per agent, no heading, no progress.
    EXPECT_EQ(plain.output.find("NAME"), std::string::npos) << plain.output;
    EXPECT_EQ(plain.output.rfind("B  ", 0), 0u) << plain.output;
    EXPECT_NE(plain.output.find("\na  "), std::string::npos) << plain.output;
}

// Anyone on the LAN can announce an instance name without a code: one that would set the
// terminal's title, clear the screen and forge a second line is listed as visible escapes, and
// as it came in --json.
TEST(AgentsCommand, ListsAHostileInstanceNameAsText) {
    if (auto why = AvahiDaemon::unavailableReason()) GTEST_SKIP() << *why;
    AvahiDaemon daemon;
    const std::string hostile = "evil\x1b]0;pwned\x07\x1b[2J\x1b[31mRED\r\nAgent:    fake";
    auto published = daemon.publish(hostile, "_korvelagent._tcp", 6004);

    auto json = runProgram({korvel, "agents", "--wait", "2", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    auto lines = jsonLines(json.output);
    ASSERT_EQ(lines.size(), 1u) << json.output;
    EXPECT_EQ(lines[0]["name"], hostile);

    auto plain = runProgram({korvel, "agents", "--wait", "2"});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(plain.output.rfind(
                  "evil\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mRED\\x0d\\x0aAgent:    fake  ", 0),
              0u)
        << plain.output;
    for (unsigned char c : plain.output) {
        EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f)) << static_cast<int>(c);
    }
}

}  // namespace
