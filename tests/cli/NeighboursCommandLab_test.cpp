// SPDX-License-Identifier: Apache-2.0
// `korvel neighbours` run inside the agent's namespace of the IPv6 lab segment, and against
// the agent there from a host of the segment.
#include "cli/KorvelRun.h"
#include "support/JSONLines.h"
#include "support/Processes.h"
#include "support/labs/IPv6Lab.h"
#include "support/labs/LabAgent.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>

namespace IPv6LabPlan = korvel::test::IPv6LabPlan;
using korvel::test::runKorvel;

namespace {

// The lines `korvel neighbours` prints for the lab, as plain text or JSON.
std::string expectedText() {
    // The address column is as wide as its longest address.
    std::size_t width = 0;
    for (const auto& n : IPv6LabPlan::expectedNeighbours()) {
        width = std::max(width, n.address.description().size());
    }
    std::string text;
    for (const auto& n : IPv6LabPlan::expectedNeighbours()) {
        std::string address = n.address.description();
        address.resize(width, ' ');
        text += address + "  " + n.mac + "  " + *n.interface + "  " + (n.answered ? "yes" : "no") +
                "\n";
    }
    return text;
}

std::string expectedJSON() {
    std::string text;
    for (const auto& n : IPv6LabPlan::expectedNeighbours()) {
        text += nlohmann::json{{"interface", *n.interface},
                               {"ip", n.address.description()},
                               {"mac", n.mac},
                               {"responds", n.answered}}
                    .dump() +
                "\n";
    }
    return text;
}

TEST(NeighboursCommandLab, PrintsTheIPv6NeighboursHereAndOnTheAgent) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::IPv6Lab lab;
    const std::vector<std::string> inAgent = {"ip", "netns", "exec", lab.agent};
    auto flush = [&] { lab.lab.ip(lab.agent, {"-6", "neigh", "flush", "dev", "eth0"}); };

    {
        SCOPED_TRACE("here, as text");
        flush();
        auto run = runKorvel({"neighbours"}, "", inAgent);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expectedText());
        EXPECT_EQ(run.err, "");  // no spinner without a terminal
    }
    {
        SCOPED_TRACE("here, one link, as JSON");
        flush();
        auto run = runKorvel({"neighbours", "--interface", "eth0", "--json"}, "", inAgent);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, expectedJSON());
    }
    struct Refusal {
        std::string interface;
        std::string error;
    };
    for (const auto& refusal : {Refusal{"nosuch0", "Unbekannte Schnittstelle."},
                                Refusal{"lo", "Auf dieser Schnittstelle gibt es kein IPv6-LAN."},
                                Refusal{"e\x1b[2Jx", "Unbekannte Schnittstelle."}}) {
        SCOPED_TRACE(refusal.error);
        auto run = runKorvel({"neighbours", "--interface", refusal.interface}, "", inAgent);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find(refusal.error), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\x1b'), std::string::npos) << "a control character reached stderr";
    }
}

TEST(NeighboursCommandLab, DISABLED_AsksTheAgentFromAnotherHost) {
    // Runs inside the agent's namespace: the agent serves there, korvel runs on a host.
    const char* host = std::getenv("KORVEL_NEIGHBOURS_CLIENT_HOST");
    ASSERT_TRUE(host);
    korvel::test::LabAgent agent;
    ASSERT_TRUE(korvel::test::waitUntil([&] { return *agent.port != 0; }));
    const std::string address =
        std::string("[") + IPv6LabPlan::agentV6 + "]:" + std::to_string(*agent.port);
    ASSERT_EQ(korvel::test::runProgram({"ip", "-6", "neigh", "flush", "dev", "eth0"}).exitCode, 0);
    auto run = runKorvel({"neighbours", "--agent", address, "--code", agent.code, "--json"}, "",
                         {"ip", "netns", "exec", host});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, expectedJSON());
    auto refused = runKorvel(
        {"neighbours", "--interface", "nosuch0", "--agent", address, "--code", agent.code}, "",
        {"ip", "netns", "exec", host});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Unbekannte Schnittstelle."), std::string::npos) << refused.err;
}

TEST(NeighboursCommandLab, AsksTheAgent) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::IPv6Lab lab;
    lab.lab.allowPingSockets(lab.agent);
    auto inner = korvel::test::runTestInNamespace(
        lab.agent, "NeighboursCommandLab.DISABLED_AsksTheAgentFromAnotherHost",
        {{"KORVEL_NEIGHBOURS_CLIENT_HOST", lab.hosts.front()}});
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

}  // namespace
