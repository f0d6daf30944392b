// SPDX-License-Identifier: Apache-2.0
// `korvel ping|mtu|scan --agent` as a black box against the korvel-agent program in the routed
// namespace lab: the agent on the lab's client host, korvel on its target host (two hosts apart,
// behind the router), so that whose point of view a measurement has shows in what it finds.

#include "cli/AgentProgram.h"
#include "cli/KorvelRun.h"
#include "support/JSONLines.h"
#include "support/Processes.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

using namespace korvel::test;

namespace {

const std::string kAgentAddress = std::string(RoutedLab::clientV4) + ":5033";

// korvel in the target's namespace, through the agent in the client's.
KorvelRun throughAgent(const RoutedLab& lab, const AgentProgram& agent,
                       std::vector<std::string> arguments) {
    arguments.insert(arguments.end(), {"--agent", kAgentAddress, "--code", agent.code});
    return runKorvel(arguments, "", {"ip", "netns", "exec", lab.target});
}

// The JSON lines of `run` of the given "type".
std::vector<nlohmann::json> ofType(const KorvelRun& run, const std::string& type) {
    std::vector<nlohmann::json> found;
    for (const auto& line : jsonLines(run.out)) {
        if (line.value("type", "") == type) found.push_back(line);
    }
    return found;
}

TEST(ToolkitThroughTheAgent, WithoutTheOwnersConsentKorvelEndsAtOnceWithExitCode1) {
    if (!isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    RoutedLab lab;
    AgentProgram agent(lab.client);
    EXPECT_NE(agent.process->output().find("Weitere Messungen: nicht erlaubt"), std::string::npos)
        << agent.process->output();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"ping", RoutedLab::targetV4, "-c", "1"},
          std::vector<std::string>{"mtu", RoutedLab::targetV4},
          std::vector<std::string>{"scan", "127.0.0.1", "-p", "5033"}}) {
        SCOPED_TRACE(command[0]);
        auto run = throughAgent(lab, agent, command);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("führt „" + command[0] + "“ nicht aus"), std::string::npos)
            << run.err;
        EXPECT_NE(run.err.find("Weitere Messungen erlauben"), std::string::npos) << run.err;
    }
    // Trace and the ARP table stay what the agent promises.
    auto hello = throughAgent(lab, agent, {"hello", "--json"});
    ASSERT_EQ(hello.exitCode, 0) << hello.err;
    auto lines = jsonLines(hello.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["requests"], nlohmann::json::array({"trace", "arp"}));
    auto plain = throughAgent(lab, agent, {"hello"});
    EXPECT_NE(plain.out.find("\nRequests: trace, arp\n"), std::string::npos) << plain.out;
}

TEST(ToolkitThroughTheAgent, MeasurementsAreTheAgentsPointOfView) {
    if (!isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    // The router's link to the target carries at most 1400-byte packets; the agent's own link
    // 1500.
    RoutedLab lab(1400);
    AgentProgram agent(lab.client, {"--allow-toolkit"});
    EXPECT_NE(agent.process->output().find("Weitere Messungen: erlaubt"), std::string::npos)
        << agent.process->output();

    auto hello = throughAgent(lab, agent, {"hello"});
    EXPECT_NE(hello.out.find("\nRequests: trace, arp, ping, mtu, scan, neighbours, watch\n"),
              std::string::npos)
        << hello.out;

    // The agent's loopback holds the agent's own port; the client's holds nothing there.
    auto remote = throughAgent(lab, agent, {"scan", "127.0.0.1", "-p", "5033", "--all", "--json"});
    ASSERT_EQ(remote.exitCode, 0) << remote.out << remote.err;
    auto ports = ofType(remote, "port");
    ASSERT_EQ(ports.size(), 1u) << remote.out;
    EXPECT_EQ(ports[0]["state"], "open");
    auto local = runKorvel({"scan", "127.0.0.1", "-p", "5033", "--all", "--json"}, "",
                           {"ip", "netns", "exec", lab.target});
    ASSERT_EQ(local.exitCode, 0) << local.err;
    ASSERT_EQ(ofType(local, "port").size(), 1u) << local.out;
    EXPECT_EQ(ofType(local, "port")[0]["state"], "refused");
    auto summary = ofType(remote, "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["open"], 1);
    EXPECT_EQ(summary[0]["address"], "127.0.0.1");

    // Human output names the agent first, then reads like the local command.
    auto plain = throughAgent(lab, agent, {"scan", "127.0.0.1", "-p", "5033"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.out.rfind("Measured by agent " + agent.name + "\n", 0), 0u) << plain.out;
    EXPECT_NE(plain.out.find("5033/tcp  open"), std::string::npos) << plain.out;

    // Path MTU from the agent to the target, behind the router's 1400-byte link: the agent
    // starts from its own interface's 1500 and learns 1400 from the router.
    auto mtu = throughAgent(lab, agent, {"mtu", RoutedLab::targetV4, "--json"});
    ASSERT_EQ(mtu.exitCode, 0) << mtu.out << mtu.err;
    auto result = ofType(mtu, "summary");
    ASSERT_EQ(result.size(), 1u) << mtu.out;
    EXPECT_EQ(result[0]["mtu"], 1400);
    EXPECT_EQ(result[0]["overhead"], 28);
    EXPECT_EQ(result[0]["address"], RoutedLab::targetV4);
    EXPECT_EQ(result[0]["maximum"], 1500);
    EXPECT_EQ(ofType(mtu, "reachable").size(), 1u);
    EXPECT_GE(ofType(mtu, "step").size(), 2u);

    // Ping: every probe to the target answered; every probe to a silent address lost.
    auto answered =
        throughAgent(lab, agent, {"ping", RoutedLab::targetV4, "-c", "3", "-i", "0.2", "--json"});
    ASSERT_EQ(answered.exitCode, 0) << answered.out << answered.err;
    EXPECT_EQ(ofType(answered, "sample").size(), 3u);
    auto figures = ofType(answered, "summary");
    ASSERT_EQ(figures.size(), 1u);
    EXPECT_EQ(figures[0]["received"], 3);
    EXPECT_EQ(figures[0]["loss"], 0.0);
    EXPECT_EQ(figures[0]["hops"], 1);  // the router between the agent and the target

    auto lost = throughAgent(
        lab, agent, {"ping", RoutedLab::silentV4, "-c", "2", "-i", "0.2", "-W", "0.5", "--json"});
    EXPECT_EQ(lost.exitCode, 1) << lost.out << lost.err;
    auto lostFigures = ofType(lost, "summary");
    ASSERT_EQ(lostFigures.size(), 1u) << lost.out;
    EXPECT_EQ(lostFigures[0]["sent"], 2);
    EXPECT_EQ(lostFigures[0]["received"], 0);
    EXPECT_EQ(lostFigures[0]["loss"], 1.0);
    EXPECT_EQ(ofType(lost, "sample").size(), 2u);

    // Partial loss: the target drops every second echo request (deterministic, not random), so
    // of four probes the first and third answer and the others time out.
    auto dropped = lab.lab.exec(
        lab.target, {"iptables", "-A", "INPUT", "-p", "icmp", "--icmp-type", "echo-request", "-m",
                     "statistic", "--mode", "nth", "--every", "2", "--packet", "1", "-j", "DROP"});
    ASSERT_EQ(dropped.exitCode, 0) << dropped.output;
    auto partial = throughAgent(
        lab, agent, {"ping", RoutedLab::targetV4, "-c", "4", "-i", "0.2", "-W", "0.5", "--json"});
    EXPECT_EQ(partial.exitCode, 0) << partial.out << partial.err;
    auto samples = ofType(partial, "sample");
    ASSERT_EQ(samples.size(), 4u) << partial.out;
    // A time-out is reported when it runs out, after the next probe's reply.
    std::sort(samples.begin(), samples.end(),
              [](const auto& a, const auto& b) { return a["seq"] < b["seq"]; });
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i]["outcome"], std::string(i % 2 == 0 ? "echoReply" : "timeout"))
            << samples[i];
        EXPECT_EQ(samples[i].contains("rtt"), i % 2 == 0) << samples[i];
    }
    auto partialFigures = ofType(partial, "summary");
    ASSERT_EQ(partialFigures.size(), 1u) << partial.out;
    EXPECT_EQ(partialFigures[0]["sent"], 4);
    EXPECT_EQ(partialFigures[0]["received"], 2);
    EXPECT_EQ(partialFigures[0]["loss"], 0.5);

    // A field beyond the agent's limits: its German text, exit code 1.
    auto refused = throughAgent(lab, agent, {"ping", RoutedLab::targetV4, "-c", "101"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("Die Anzahl der Pings muss zwischen 1 und 100 liegen."),
              std::string::npos)
        << refused.err;
}

}  // namespace
