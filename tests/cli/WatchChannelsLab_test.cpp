// SPDX-License-Identifier: Apache-2.0
// Every channel of the watch at once, with the korvel-agent program as a black box in a lab
// segment (support/labs/SwitchedLAN.h): a host joins, another leaves for two rounds, a third
// gets another MAC. Each change arrives exactly once as the program's line, as a desktop
// notification on a private session bus (a minimal server, with dbus-monitor watching), as the
// --on-change command's JSON, at a `korvel watch` subscriber and in the metrics counters; a
// round without changes adds nothing anywhere.
#include "HistoryKit/store/ScanStore.h"
#include "cli/AgentProgram.h"
#include "support/Processes.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/labs/NetLab.h"
#include "support/labs/SwitchedLAN.h"
#include "support/services/NotificationBus.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace korvel::test;

namespace {

constexpr const char* kNetwork = "198.18.43.0/24";

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The lines of `text` that start with `prefix`.
std::vector<std::string> linesStartingWith(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line);
    }
    return found;
}

TEST(WatchChannelsLab, EachChangeArrivesOnceOnEveryChannel) {
    if (!isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    if (auto reason = NotificationBus::unavailableReason()) GTEST_SKIP() << *reason;
    NetLab lab;
    SwitchedLAN lan(lab);
    auto agentHost = lan.addHost("agent", "02:4b:00:00:43:01", {"198.18.43.1/24"});
    auto changing = lan.addHost("changing", "02:4b:00:00:43:11", {"198.18.43.11/24"});
    auto leaving = lan.addHost("leaving", "02:4b:00:00:43:12", {"198.18.43.12/24"});
    auto joining = lan.addHost("joining", "02:4b:00:00:43:13", {});
    lab.allowPingSockets(agentHost);

    NotificationBus bus({"body", "body-markup"});
    TempDir hookDir;
    auto hookLog = hookDir.path() / "changes.jsonl";
    auto hook = hookDir.path() / "hook";
    std::ofstream(hook) << "#!/bin/sh\ncat >> " << hookLog.string() << "\n";
    ::chmod(hook.c_str(), 0700);
    ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
    ScopedEnv noJournal("JOURNAL_STREAM", std::nullopt);
    AgentProgram agent(agentHost, {"--allow-toolkit", "--watch", kNetwork, "--every", "10s",
                                   "--on-change", hook.string(), "--metrics", "127.0.0.1:0"});
    korvel::ScanStore history(agent.home.path() / "data" / "korvel-agent" / "ScanHistory", 500, {});
    auto rounds = [&] { return history.history(kNetwork).size(); };
    // Waits until a round that started after now has ended.
    auto nextRound = [&] {
        auto now = rounds();
        return waitUntil([&] { return rounds() >= now + 2; }, std::chrono::seconds(60));
    };

    auto metricsPort = lineValue(agent.process->output(), "Metriken: http://127.0.0.1:");
    metricsPort = metricsPort.substr(0, metricsPort.find('/'));
    ASSERT_FALSE(metricsPort.empty()) << agent.process->output();
    auto scrape = [&] {
        return runProgram({"ip", "netns", "exec", agentHost, "curl", "-sS", "--max-time", "10",
                           "http://127.0.0.1:" + metricsPort + "/metrics"})
            .output;
    };

    std::vector<std::string> subscriberArgv = agent.launcher;
    subscriberArgv.insert(subscriberArgv.end(), {korvelProgram, "watch", "--agent", agent.address(),
                                                 "--code", agent.code, "--json"});
    Subprocess subscriber(subscriberArgv, SubprocessOptions{.errors = Output::discard()});
    // The subscriber is the agent's one client; the first round, which only learns the
    // segment, is over before anything changes.
    ASSERT_TRUE(
        waitUntil([&] { return scrape().find("korvel_agent_clients 1\n") != std::string::npos; },
                  std::chrono::seconds(30)));
    ASSERT_TRUE(waitUntil([&] { return rounds() >= 1; }, std::chrono::seconds(60)))
        << agent.process->output();

    lab.ip(joining, {"address", "add", "198.18.43.13/24", "dev", "eth0"});
    ASSERT_TRUE(agent.process->waitForOutput("Neues Gerät: 198.18.43.13", std::chrono::seconds(60)))
        << agent.process->output();

    // The leaving host goes; the flush stands for the kernel's reachable time having passed.
    lab.ip(leaving, {"link", "set", "eth0", "down"});
    runProgramOrThrow(
        {"ip", "netns", "exec", agentHost, "ip", "neigh", "flush", "to", "198.18.43.12"});
    ASSERT_TRUE(agent.process->waitForOutput("Gerät fort: 198.18.43.12", std::chrono::seconds(90)))
        << agent.process->output();

    // Another device at a known address: it talks to the agent, as a new device's first
    // packets do, which updates the agent's entry.
    lab.ip(changing, {"link", "set", "eth0", "address", "02:4b:00:00:43:21"});
    runProgramOrThrow({"ip", "netns", "exec", changing, "ip", "neigh", "flush", "all"});
    runProgramOrThrow(
        {"ip", "netns", "exec", changing, "ping", "-c", "1", "-W", "2", "198.18.43.1"});
    ASSERT_TRUE(agent.process->waitForOutput("Neue MAC an 198.18.43.11", std::chrono::seconds(60)))
        << agent.process->output();
    // A whole round more without changes: nothing more on any channel.
    ASSERT_TRUE(nextRound());

    const std::vector<std::string> expectedLines{
        "198.18.43.0/24: Neues Gerät: 198.18.43.13 (02:4b:00:00:43:13)",
        "198.18.43.0/24: Gerät fort: 198.18.43.12 (02:4b:00:00:43:12)",
        "198.18.43.0/24: Neue MAC an 198.18.43.11: 02:4b:00:00:43:11 → 02:4b:00:00:43:21"};
    const std::string expectedJSON =
        R"({"change":"joined","ip":"198.18.43.13","mac":"02:4b:00:00:43:13","network":"198.18.43.0/24"})"
        "\n"
        R"({"change":"gone","ip":"198.18.43.12","mac":"02:4b:00:00:43:12","network":"198.18.43.0/24"})"
        "\n"
        R"({"change":"new-mac","ip":"198.18.43.11","mac":"02:4b:00:00:43:21","network":"198.18.43.0/24","old_mac":"02:4b:00:00:43:11"})"
        "\n";

    // The line: everything the agent printed up to now read first.
    agent.process->waitForOutput("\x01", std::chrono::milliseconds(500));
    EXPECT_EQ(linesStartingWith(agent.process->output(), "198.18.43.0/24: "), expectedLines)
        << agent.process->output();
    // The hook.
    ASSERT_TRUE(
        waitUntil([&] { return contents(hookLog) == expectedJSON; }, std::chrono::seconds(20)))
        << contents(hookLog);
    // The notifications: the server got each once, and the bus carried no other Notify call.
    std::vector<NotificationBus::Notification> expectedNotifications;
    for (const auto& line : expectedLines) {
        expectedNotifications.push_back({"Korvel Agent", "Korvel Agent: 198.18.43.0/24",
                                         line.substr(std::string("198.18.43.0/24: ").size())});
    }
    ASSERT_TRUE(
        waitUntil([&] { return bus.notifications().size() >= 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(bus.notifications(), expectedNotifications);
    EXPECT_EQ(bus.monitoredNotifyCalls(), 3u);
    // The metrics.
    auto page = scrape();
    for (const char* sample : {
             "korvel_watch_changes_total{network=\"198.18.43.0/24\",change=\"joined\"} 1\n",
             "korvel_watch_changes_total{network=\"198.18.43.0/24\",change=\"gone\"} 1\n",
             "korvel_watch_changes_total{network=\"198.18.43.0/24\",change=\"new-mac\"} 1\n",
             "korvel_watch_changes_total{network=\"198.18.43.0/24\",change=\"moved\"} 0\n",
             "korvel_watch_changes_total{network=\"198.18.43.0/24\",change=\"renamed\"} 0\n",
         }) {
        EXPECT_NE(page.find(sample), std::string::npos) << sample << page;
    }
    // The subscriber: the same JSON as the hook's; Ctrl-C ends it well, and the agent counts
    // the subscription as cancelled.
    ::kill(subscriber.pid(), SIGINT);
    EXPECT_EQ(subscriber.waitForExit(std::chrono::seconds(20)), 0) << subscriber.output();
    EXPECT_EQ(subscriber.output(), expectedJSON);
    EXPECT_TRUE(waitUntil(
        [&] {
            return scrape().find(
                       "korvel_agent_requests_total{kind=\"watch\",outcome=\"cancelled\"} 1\n") !=
                   std::string::npos;
        },
        std::chrono::seconds(20)))
        << scrape();
}

}  // namespace
