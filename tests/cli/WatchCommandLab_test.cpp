// SPDX-License-Identifier: Apache-2.0
// `korvel watch --agent` as a black box against the korvel-agent program: in a lab segment
// (support/labs/SwitchedLAN.h) a host joins between two rounds of the agent's watch, and both
// subscribers, the line one and the JSON one, print it once as it is found; Ctrl-C ends each
// with exit code 0. Agents that do not allow or do not have a watch are refused with exit code 1.
#include "HistoryKit/store/ScanStore.h"
#include "cli/AgentProgram.h"
#include "cli/KorvelRun.h"
#include "support/Processes.h"
#include "support/Subprocess.h"
#include "support/Wait.h"
#include "support/labs/NetLab.h"
#include "support/labs/SwitchedLAN.h"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

using namespace korvel::test;

namespace {

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

TEST(WatchCommandLab, SubscribersPrintAJoinedHostOnceAndCtrlCEndsThemWell) {
    if (!isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    NetLab lab;
    SwitchedLAN lan(lab);
    auto agentHost = lan.addHost("agent", "02:4b:00:00:42:01", {"198.18.42.1/24"});
    lan.addHost("first", "02:4b:00:00:42:11", {"198.18.42.11/24"});
    auto joining = lan.addHost("joining", "02:4b:00:00:42:13", {});
    lab.allowPingSockets(agentHost);

    ScopedEnv noJournal("JOURNAL_STREAM", std::nullopt);
    AgentProgram agent(agentHost,
                       {"--allow-toolkit", "--watch", "198.18.42.0/24", "--every", "10s"});
    korvel::ScanStore history(agent.home.path() / "data" / "korvel-agent" / "ScanHistory", 50, {});
    auto rounds = [&] { return history.history("198.18.42.0/24").size(); };

    auto subscribe = [&](std::vector<std::string> extra) {
        std::vector<std::string> argv = agent.launcher;
        argv.insert(argv.end(),
                    {korvelProgram, "watch", "--agent", agent.address(), "--code", agent.code});
        argv.insert(argv.end(), extra.begin(), extra.end());
        return std::make_unique<Subprocess>(argv);
    };
    auto lines = subscribe({});
    auto json = subscribe({"--json"});
    ASSERT_TRUE(lines->waitForOutput("Watching 198.18.42.0/24 every 10s; one line per change",
                                     std::chrono::seconds(30)))
        << lines->output();
    // The first round only learns who is there; the host joins after it.
    ASSERT_TRUE(waitUntil([&] { return rounds() >= 1; }, std::chrono::seconds(60)))
        << agent.process->output();
    lab.ip(joining, {"address", "add", "198.18.42.13/24", "dev", "eth0"});

    const std::string line = "198.18.42.0/24: Neues Gerät: 198.18.42.13 (02:4b:00:00:42:13)";
    const std::string object =
        R"({"change":"joined","ip":"198.18.42.13","mac":"02:4b:00:00:42:13","network":"198.18.42.0/24"})";
    ASSERT_TRUE(lines->waitForOutput(line, std::chrono::seconds(60))) << lines->output();
    ASSERT_TRUE(json->waitForOutput(object, std::chrono::seconds(20))) << json->output();
    // One more round: nothing new is reported.
    auto seenIn = rounds();
    ASSERT_TRUE(waitUntil([&] { return rounds() > seenIn; }, std::chrono::seconds(60)));

    for (auto* subscriber : {lines.get(), json.get()}) {
        ::kill(subscriber->pid(), SIGINT);
        EXPECT_EQ(subscriber->waitForExit(std::chrono::seconds(20)), 0) << subscriber->output();
    }
    EXPECT_EQ(occurrences(lines->output(), "198.18.42.0/24: "), 1u) << lines->output();
    EXPECT_EQ(lines->output().find("korvel:"), std::string::npos) << lines->output();
    // Nothing but the one change in the JSON form.
    EXPECT_EQ(json->output(), object + "\n");
    // The agent reported it itself as well, and serves on.
    EXPECT_TRUE(agent.process->waitForOutput(line, std::chrono::seconds(20)));
    EXPECT_EQ(occurrences(agent.process->output(), line), 1u) << agent.process->output();
    auto hello = agent.korvel({"hello"});
    EXPECT_EQ(hello.exitCode, 0) << hello.err;
}

TEST(WatchCommandLab, AgentsWithoutAWatchToFollowAreRefusedWithExitCode1) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        std::string message;
    };
    const Case cases[] = {
        {"toolkit not allowed", {}, "führt „watch“ nicht aus"},
        {"nothing watched", {"--allow-toolkit"}, "Dieser Agent beobachtet kein Netz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AgentProgram agent(std::nullopt, c.options);
        auto run = agent.korvel({"watch"});
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find("Watching"), std::string::npos) << run.out;
    }
}

}  // namespace
