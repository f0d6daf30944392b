// SPDX-License-Identifier: Apache-2.0
// The IPv6 survey in the lab LAN of IPv6Lab, from inside the agent's namespace.
#include "ProbeKit/survey/IPv6Survey.h"
#include "ProbeKit/survey/NeighbourTable.h"
#include "support/Await.h"
#include "support/Processes.h"
#include "support/SharedRuntime.h"
#include "support/labs/IPv6Lab.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <sstream>

using korvel::IPv6Neighbour;
namespace IPv6Survey = korvel::IPv6Survey;
namespace IPv6LabPlan = korvel::test::IPv6LabPlan;

namespace {

// Turns entries into one line each, so that a failed comparison prints readable rows. Order
// counts, because the texts are compared as a whole. An entry without an interface shows "-".
std::string describe(const std::vector<IPv6Neighbour>& entries) {
    std::ostringstream out;
    for (const auto& e : entries) {
        out << e.address << ' ' << e.mac << ' ' << e.interface.value_or("-") << ' '
            << (e.answered ? "answered" : "table") << '\n';
    }
    return out.str();
}

// Surveys every link that qualifies, as no interface is named. An empty result means the links
// could not be determined, which is different from a survey that found nobody.
std::optional<std::vector<IPv6Neighbour>> surveyAll() {
    auto selected = IPv6Survey::links(std::nullopt);
    if (!selected) return std::nullopt;
    // This points into selected, which must stay alive until runAwaitable has returned the result.
    const auto* links = &*selected;
    // Nothing here cancels this handle, so the survey runs its full course.
    korvel::platform::TaskHandle never;
    double wait = IPv6Survey::replyWait;
    return korvel::test::runAwaitable(
        IPv6Survey::survey(korvel::test::sharedRuntime(), *links, never, wait));
}

// The prefix keeps gtest from running this test in an ordinary run, where it would be in the wrong
// namespace. The test below starts it by its full name inside the agent's namespace.
TEST(IPv6SurveyLab, DISABLED_FindsEveryHostWithItsGlobalAddressAndMAC) {
    ASSERT_TRUE(korvel::test::insideLab());
    // Nothing learnt before: the survey alone fills the table.
    ASSERT_EQ(korvel::test::runProgram({"ip", "-6", "neigh", "flush", "dev", "eth0"}).exitCode, 0);
    auto found = surveyAll();
    ASSERT_TRUE(found);
    EXPECT_EQ(describe(*found), describe(IPv6LabPlan::expectedNeighbours()));
}

TEST(IPv6SurveyLab, SurveysASegmentOfIPv6Hosts) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::IPv6Lab lab;
    // Raw sockets come first because both passes share one lab, and the permission for ping
    // sockets is not taken back between them.
    for (bool pingSockets : {false, true}) {
        SCOPED_TRACE(pingSockets ? "ping sockets" : "raw sockets");
        if (pingSockets) lab.lab.allowPingSockets(lab.agent);
        auto inner = korvel::test::runTestInNamespace(
            lab.agent, "IPv6SurveyLab.DISABLED_FindsEveryHostWithItsGlobalAddressAndMAC");
        EXPECT_EQ(inner.exitCode, 0) << inner.output;
        // The exit code alone is not enough: gtest can also exit with 0 when its filter matches no
        // test, for instance after a rename.
        EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
    }
}

}  // namespace
