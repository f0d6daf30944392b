// SPDX-License-Identifier: Apache-2.0
// `korvel-agent --watch` as a black box in a lab segment (support/labs/SwitchedLAN.h): the
// program runs in the agent host's namespace, a host joins between rounds, and the change
// arrives once on standard output, once at the --on-change command and once in the metrics,
// which a real Prometheus server in the same namespace scrapes.
#include "HistoryKit/store/ScanStore.h"
#include "support/Processes.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/labs/NetLab.h"
#include "support/labs/SwitchedLAN.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace korvel::test;

namespace {

const std::string kProgram = std::string(KORVEL_BINARY_DIR) + "/agent_app/korvel-agent";

std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// The text after `prefix` up to the end of its line, from the first line that starts with it.
std::string lineValue(const std::string& output, const std::string& prefix) {
    auto at = output.find(prefix);
    if (at == std::string::npos) return {};
    at += prefix.size();
    return output.substr(at, output.find('\n', at) - at);
}

// A Prometheus server in the namespace scrapes the agent once, and its query API returns the
// joined counter.
void expectPrometheusScrapes(const std::string& host, const std::filesystem::path& folder,
                             const std::string& port) {
    if (!findProgram("prometheus")) {
        ADD_FAILURE() << "prometheus (Debian package prometheus) is not installed";
        return;
    }
    auto config = folder / "prometheus.yml";
    std::ofstream(config) << "global:\n  scrape_interval: 1s\nscrape_configs:\n"
                          << "  - job_name: korvel\n    static_configs:\n"
                          << "      - targets: ['127.0.0.1:" << port << "']\n";
    Subprocess prometheus(
        {"ip", "netns", "exec", host, "prometheus", "--config.file=" + config.string(),
         "--storage.tsdb.path=" + (folder / "tsdb").string(),
         "--web.listen-address=127.0.0.1:19090"},
        SubprocessOptions{.output = Output::discard(), .errors = Output::discard()});
    std::string answer;
    bool found = waitUntil(
        [&] {
            auto query =
                runProgram({"ip", "netns", "exec", host, "curl", "-sS", "--max-time", "5", "-G",
                            "http://127.0.0.1:19090/api/v1/query", "--data-urlencode",
                            "query=korvel_watch_changes_total{change=\"joined\"}"});
            answer = query.output;
            return answer.find(R"("network":"198.18.41.0/24")") != std::string::npos &&
                   answer.find(R"(,"1"])") != std::string::npos;
        },
        std::chrono::seconds(60));
    EXPECT_TRUE(found) << answer;
}

TEST(AgentWatchLab, ReportsAJoinedHostOnceOnEachChannel) {
    if (!isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    NetLab lab;
    SwitchedLAN lan(lab);
    auto agentHost = lan.addHost("agent", "02:4b:00:00:41:01", {"198.18.41.1/24"});
    lan.addHost("first", "02:4b:00:00:41:11", {"198.18.41.11/24"});
    auto joining = lan.addHost("joining", "02:4b:00:00:41:13", {});
    lab.allowPingSockets(agentHost);

    TempDir home;
    auto hookLog = home.path() / "changes.jsonl";
    auto hook = home.path() / "hook";
    std::ofstream(hook) << "#!/bin/sh\ncat >> " << hookLog.string() << "\n";
    ::chmod(hook.c_str(), 0700);
    ScopedEnv envHome("HOME", home.path().string());
    ScopedEnv envConfig("XDG_CONFIG_HOME", (home.path() / "config").string());
    ScopedEnv envData("XDG_DATA_HOME", (home.path() / "data").string());
    ScopedEnv noJournal("JOURNAL_STREAM", std::nullopt);
    Subprocess agent({"ip", "netns", "exec", agentHost, kProgram, "--headless", "--watch",
                      "198.18.41.0/24", "--every", "10s", "--on-change", hook.string(), "--metrics",
                      "127.0.0.1:0"});
    ASSERT_TRUE(agent.waitForOutput("Beobachtet 198.18.41.0/24 alle 10s", std::chrono::seconds(30)))
        << agent.output();

    korvel::ScanStore history(home.path() / "data" / "korvel-agent" / "ScanHistory", 50, {});
    auto rounds = [&] { return history.history("198.18.41.0/24").size(); };
    ASSERT_TRUE(waitUntil([&] { return rounds() >= 1; }, std::chrono::seconds(60)))
        << agent.output();
    lab.ip(joining, {"address", "add", "198.18.41.13/24", "dev", "eth0"});

    const std::string line = "198.18.41.0/24: Neues Gerät: 198.18.41.13 (02:4b:00:00:41:13)";
    ASSERT_TRUE(agent.waitForOutput(line, std::chrono::seconds(60))) << agent.output();
    // One more round after the one that saw it: nothing is reported again.
    auto seenIn = rounds();
    ASSERT_TRUE(waitUntil([&] { return rounds() > seenIn; }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return !contents(hookLog).empty(); }, std::chrono::seconds(20)));

    // The metrics page, from inside the namespace, where the agent listens on loopback.
    auto metricsPort = lineValue(agent.output(), "Metriken: http://127.0.0.1:");
    metricsPort = metricsPort.substr(0, metricsPort.find('/'));
    ASSERT_FALSE(metricsPort.empty()) << agent.output();
    auto page = runProgram({"ip", "netns", "exec", agentHost, "curl", "-sS", "--max-time", "10",
                            "http://127.0.0.1:" + metricsPort + "/metrics"});
    ASSERT_EQ(page.exitCode, 0) << page.output;
    for (const char* sample :
         {"korvel_watch_changes_total{network=\"198.18.41.0/24\",change=\"joined\"} 1\n",
          "korvel_watch_changes_total{network=\"198.18.41.0/24\",change=\"gone\"} 0\n",
          "korvel_watch_devices_present{network=\"198.18.41.0/24\"} 3\n",
          "korvel_watch_last_round_success{network=\"198.18.41.0/24\"} 1\n"}) {
        EXPECT_NE(page.output.find(sample), std::string::npos) << sample << page.output;
    }
    expectPrometheusScrapes(agentHost, home.path(), metricsPort);
    agent.stop();

    EXPECT_EQ(occurrences(agent.output(), line), 1u) << agent.output();
    EXPECT_EQ(occurrences(agent.output(), "198.18.41.0/24: "), 1u) << agent.output();
    EXPECT_EQ(
        contents(hookLog),
        R"({"change":"joined","ip":"198.18.41.13","mac":"02:4b:00:00:41:13","network":"198.18.41.0/24"})"
        "\n");
}

}  // namespace
