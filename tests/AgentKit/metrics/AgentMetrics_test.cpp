// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/metrics/AgentMetrics.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using korvel::AgentMetrics;
using korvel::AgentRequest;
using korvel::NetworkWatch;
using korvel::RequestOutcome;
using korvel::WatchChange;
using korvel::test::ip;

// Feeds finished rounds, reported changes, handshake failures and request outcomes into an
// AgentMetrics, then searches the text from exposition() for exact sample lines. round() gives its
// input a fixed start and duration, so the expected timestamps and seconds can be written as
// literals. The same text then goes to promtoolCheck(), which judges the format as a whole. That
// check comes last in both tests, because a missing promtool ends them as skipped.
NetworkWatch::Round round(const std::string& network, std::size_t present,
                          std::vector<std::string> devices, bool saved = true) {
    NetworkWatch::Round round;
    round.network = network;
    round.started = std::chrono::system_clock::time_point(std::chrono::seconds(1766000000));
    round.duration = std::chrono::milliseconds(2500);
    // Fixed at true, so saved alone decides between the success values 0 and 1 expected below.
    round.surveyed = true;
    round.saved = saved;
    round.present = present;
    round.devices = std::move(devices);
    return round;
}

// promtool's verdict on an exposition, or nothing when promtool is not installed.
std::optional<korvel::test::ProgramResult> promtoolCheck(const std::string& text) {
    if (!korvel::test::findProgram("promtool")) return std::nullopt;
    korvel::test::TempDir dir;
    auto path = dir.path() / "metrics.txt";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the shell opens it.
    std::ofstream(path) << text;
    // promtool reads the exposition on standard input.
    return korvel::test::runProgram(
        {"sh", "-c", "promtool check metrics < \"$1\"", "sh", path.string()});
}

TEST(AgentMetrics, ExposesTheWatchPerNetworkInAFormatPromtoolAccepts) {
    // Differs from the rounds' 1766000000, so a mix-up of process start and round start would
    // show.
    AgentMetrics metrics(std::chrono::system_clock::time_point(std::chrono::seconds(1765990000)));
    // Two rounds for one network: the gauges follow the later one (present 2, success 0 as it was
    // not saved), while devices seen adds up distinct names over both. Two plus two with
    // aa:aa:aa:aa:aa:01 shared gives 3.
    metrics.roundFinished(round("192.168.1.0/24", 3, {"aa:aa:aa:aa:aa:01", "192.168.1.2"}));
    metrics.roundFinished(
        round("192.168.1.0/24", 2, {"aa:aa:aa:aa:aa:01", "aa:aa:aa:aa:aa:03"}, false));
    metrics.roundFinished(round("10.0.0.0/24", 1, {"10.0.0.1"}));
    for (auto kind : {WatchChange::Kind::joined, WatchChange::Kind::joined, WatchChange::Kind::gone,
                      WatchChange::Kind::newMAC}) {
        metrics.changeReported(
            {.kind = kind, .network = "192.168.1.0/24", .ip = ip("192.168.1.2")});
    }
    metrics.setClientCount(2);
    metrics.handshakeFailed();
    metrics.handshakeFailed();
    using Command = AgentRequest::Command;
    // The first element spells out std::pair to fix the list's element type; the bare braces after
    // it could not be deduced.
    for (auto [command, outcome] : {std::pair{Command::arp, RequestOutcome::done},
                                    {Command::arp, RequestOutcome::done},
                                    {Command::arp, RequestOutcome::busy},
                                    {Command::watch, RequestOutcome::cancelled},
                                    {Command::ping, RequestOutcome::refused},
                                    {Command::trace, RequestOutcome::error}}) {
        metrics.requestEnded(command, outcome);
    }
    const std::string text = metrics.exposition();

    // The newline ending each sample pins the whole value: without it, "} 2" would also match 20
    // or 2.5.
    for (const char* sample : {
             "korvel_watch_devices_present{network=\"192.168.1.0/24\"} 2\n",
             "korvel_watch_devices_present{network=\"10.0.0.0/24\"} 1\n",
             "korvel_watch_devices_seen{network=\"192.168.1.0/24\"} 3\n",
             "korvel_watch_last_round_start_timestamp_seconds{network=\"10.0.0.0/24\"} "
             "1766000000\n",
             "korvel_watch_last_round_duration_seconds{network=\"10.0.0.0/24\"} 2.5\n",
             "korvel_watch_last_round_success{network=\"192.168.1.0/24\"} 0\n",
             "korvel_watch_last_round_success{network=\"10.0.0.0/24\"} 1\n",
             "korvel_watch_changes_total{network=\"192.168.1.0/24\",change=\"joined\"} 2\n",
             "korvel_watch_changes_total{network=\"192.168.1.0/24\",change=\"gone\"} 1\n",
             "korvel_watch_changes_total{network=\"192.168.1.0/24\",change=\"new-mac\"} 1\n",
             "korvel_watch_changes_total{network=\"192.168.1.0/24\",change=\"moved\"} 0\n",
             "korvel_watch_changes_total{network=\"10.0.0.0/24\",change=\"joined\"} 0\n",
             "korvel_agent_clients 2\n",
             "korvel_agent_handshake_failures_total 2\n",
             "korvel_agent_requests_total{kind=\"arp\",outcome=\"done\"} 2\n",
             "korvel_agent_requests_total{kind=\"arp\",outcome=\"busy\"} 1\n",
             "korvel_agent_requests_total{kind=\"watch\",outcome=\"cancelled\"} 1\n",
             "korvel_agent_requests_total{kind=\"ping\",outcome=\"refused\"} 1\n",
             "korvel_agent_requests_total{kind=\"trace\",outcome=\"error\"} 1\n",
             "process_start_time_seconds 1765990000\n",
         }) {
        EXPECT_NE(text.find(sample), std::string::npos) << sample << "\nin:\n" << text;
    }

    auto verdict = promtoolCheck(text);
    // GTEST_SKIP returns from the test, but failures already recorded by the sample checks still
    // make it fail.
    if (!verdict) GTEST_SKIP() << "promtool (package prometheus) is not installed";
    EXPECT_EQ(verdict->exitCode, 0) << verdict->output << "\n" << text;
}

TEST(AgentMetrics, AnAgentWithoutWatchStillExposesItsProcessAndClients) {
    AgentMetrics metrics(std::chrono::system_clock::now());
    const std::string text = metrics.exposition();
    EXPECT_NE(text.find("korvel_agent_clients 0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("korvel_agent_handshake_failures_total 0\n"), std::string::npos) << text;
    // Per-network series appear only once a network has been reported, whereas the client and
    // handshake values start at 0.
    EXPECT_EQ(text.find("{network="), std::string::npos) << text;
    auto verdict = promtoolCheck(text);
    if (!verdict) GTEST_SKIP() << "promtool (package prometheus) is not installed";
    EXPECT_EQ(verdict->exitCode, 0) << verdict->output << "\n" << text;
}

}  // namespace
