// SPDX-License-Identifier: Apache-2.0
// `korvel pair/unpair/hello/trace/arp` and `korvel lan --agent` as a black box against the
// korvel-agent program: on loopback, and in namespace labs for the ARP sweep of a /20 and for
// Ctrl-C during a trace to an address that never answers.

// korvel-test: lab (the agent program is a single instance per user; its tests take turns)
#include "cli/AgentProgram.h"
#include "cli/KorvelRun.h"
#include "support/JSONLines.h"
#include "support/Processes.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/labs/ARPLab.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

using namespace korvel::test;

namespace {

// Tests look for this text as a substring of stderr, so it has to match korvel's message byte for
// byte, including the dash and the umlaut-free spelling.
const std::string kRefused = "Verbindung abgelehnt – der Kopplungscode stimmt vermutlich nicht.";

// Keeps one entry per line, so an index into the result is also an index into lines. An object
// without "event" gives an empty string instead of dropping out, while a line that is not a JSON
// object makes value() throw and fails the test.
std::vector<std::string> eventKinds(const std::vector<nlohmann::json>& lines) {
    std::vector<std::string> kinds;
    for (const auto& line : lines) kinds.push_back(line.value("event", ""));
    return kinds;
}

TEST(AgentCommands, HelloShowsTheAgent) {
    // The constructor starts the agent, waits until it reports ready and reads its code, name and
    // port. It also sets HOME and the XDG directories for as long as the object lives, so each
    // korvel run belongs inside its scope.
    AgentProgram agent;
    auto plain = agent.korvel({"hello"});
    ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    // The newline after the name matters: without it, a longer name that merely begins with the
    // agent's would pass too.
    EXPECT_NE(plain.out.find("Agent:    " + agent.name + "\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("Protocol: 1\n"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("System:   "), std::string::npos) << plain.out;
    EXPECT_EQ(plain.err, "");

    auto json = agent.korvel({"hello", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    auto lines = jsonLines(json.out);
    ASSERT_EQ(lines.size(), 1u) << json.out;
    EXPECT_EQ(lines[0]["event"], "hello");
    EXPECT_EQ(lines[0]["name"], agent.name);
    EXPECT_EQ(lines[0]["version"], 1);
    EXPECT_EQ(lines[0]["id"].get<std::string>().size(), 36u);
}

TEST(AgentCommands, TraceOfLoopbackStreamsHopsAndEnds) {
    AgentProgram agent;
    auto json = agent.korvel({"trace", "127.0.0.1", "--mode", "udp", "--queries", "2", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
    auto lines = jsonLines(json.out);
    auto kinds = eventKinds(lines);
    // Three is the smallest stream with a target, a hop and an end. It has to be an ASSERT,
    // because kinds[1] and lines[1] below are read without a bounds check.
    ASSERT_GE(kinds.size(), 3u) << json.out;
    EXPECT_EQ(kinds.front(), "target");
    EXPECT_EQ(kinds[1], "hop");
    EXPECT_EQ(kinds.back(), "done");
    EXPECT_EQ(lines[1]["hop"]["ttl"], 1);
    EXPECT_EQ(lines[1]["hop"]["probes"][0]["address"], "127.0.0.1");

    auto plain = agent.korvel({"trace", "127.0.0.1", "--mode", "udp", "--max-hops", "5"});
    ASSERT_EQ(plain.exitCode, 0) << plain.out << plain.err;
    // rfind with position 0 can match only at the very start, so this is a "starts with" test; any
    // output ahead of the heading fails it.
    EXPECT_EQ(plain.out.rfind("traceroute to 127.0.0.1 (127.0.0.1), 5 hops max\n", 0), 0u)
        << plain.out;
    EXPECT_NE(plain.out.find("\n 1   127.0.0.1  "), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find(" ms"), std::string::npos) << plain.out;
}

TEST(AgentCommands, ExitCodes) {
    AgentProgram agent;
    // freePort() closes its socket before it returns, so the port is not reserved; the cases only
    // need it to stay unused until they have run.
    std::string nobody = "127.0.0.1:" + std::to_string(freePort());
    struct Case {
        const char* label;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;  // on stderr
    };
    const std::vector<Case> cases = {
        {"wrong code",
         {"hello", "--agent", agent.address(), "--code", "7K3M-Q9TZ-0B4R"},
         3,
         kRefused},
        {"invalid code",
         {"hello", "--agent", agent.address(), "--code", "7K3M"},
         3,
         "Der Kopplungscode ist ungültig."},
        {"no code", {"hello", "--agent", agent.address()}, 3, "No code given"},
        {"nobody listening",
         {"hello", "--agent", nobody, "--code", agent.code},
         3,
         "Der Agent nimmt keine Verbindung an."},
        {"agent refuses the target",
         {"trace", "bad host!", "--agent", agent.address(), "--code", agent.code},
         1,
         ""},
        {"agent refuses the network",
         {"arp", "10.0.0.0/8", "--agent", agent.address(), "--code", agent.code},
         1,
         ""},
        {"no agent option", {"hello"}, 2, "--agent"},
        {"hops out of range",
         {"trace", "127.0.0.1", "--agent", agent.address(), "--max-hops", "0"},
         2,
         "--max-hops"},
        {"mode tcp",
         {"trace", "127.0.0.1", "--agent", agent.address(), "--mode", "tcp"},
         2,
         "--mode"},
        {"pair without code", {"pair", agent.address()}, 2, "CODE"},
        {"lan with a wrong code",
         {"lan", "127.0.0.1/32", "--agent", agent.address(), "--code", "7K3M-Q9TZ-0B4R"},
         3,
         kRefused},
        {"lan through nobody",
         {"lan", "127.0.0.1/32", "--agent", nobody, "--code", agent.code},
         3,
         "Der Agent nimmt keine Verbindung an."},
        {"lan with a code but no agent",
         {"lan", "127.0.0.1/32", "--code", agent.code},
         2,
         "--agent"},
        {"lan of a network the agent refuses",
         {"lan", "10.0.0.0/8", "--agent", agent.address(), "--code", agent.code},
         2,
         "10.0.0.0/8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Calls runKorvel directly because agent.korvel() would append a working --agent and
        // --code, the very options that many cases omit or get wrong.
        auto run = runKorvel(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        if (c.exitCode == 1) {
            EXPECT_EQ(run.err.rfind("korvel: ", 0), 0u) << run.err;
        }
    }
    // The helps name the exit codes and give an example.
    for (const char* command : {"pair", "unpair", "hello", "trace", "arp", "lan"}) {
        auto help = runKorvel({command, "--help"});
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_NE(help.out.find("Example: korvel "), std::string::npos) << help.out;
        EXPECT_NE(help.out.find("3 connection or authentication failure"), std::string::npos)
            << help.out;
    }
}

// The loopback agent's sweep of its own address: it answers, but the neighbour table never holds
// it, so the scan has no hosts; the summary says which agent made it, and --save keeps it.
TEST(AgentCommands, LanThroughTheAgentOnLoopback) {
    AgentProgram agent;
    auto json = agent.korvel({"lan", "127.0.0.1/32", "--save", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.out << json.err;
    auto lines = jsonLines(json.out);
    // A single line means the summary came without any host line before it.
    ASSERT_EQ(lines.size(), 1u) << json.out;
    EXPECT_EQ(lines[0]["type"], "scan");
    EXPECT_EQ(lines[0]["network"], "127.0.0.1/32");
    EXPECT_EQ(lines[0]["probed"], 1);
    EXPECT_EQ(lines[0]["agent"], agent.address());
    EXPECT_EQ(lines[0]["saved"], true);
    EXPECT_EQ(json.err, "");

    // Both runs inherit the private directories that AgentProgram set up, so the history is
    // expected to hold this scan alone. The equal ids then tie the listed scan to the one reported
    // above.
    auto listed = runKorvel({"history", "list", "127.0.0.1/32", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    auto scans = jsonLines(listed.out);
    ASSERT_EQ(scans.size(), 1u) << listed.out;
    EXPECT_EQ(scans[0]["id"], lines[0]["id"]);
}

TEST(AgentCommands, PairStoresTheCodeAndUnpairForgetsIt) {
    AgentProgram agent;
    // A wrong code is checked against the agent and not stored.
    auto wrong = runKorvel({"pair", agent.address(), "7K3M-Q9TZ-0B4R"});
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err;
    EXPECT_NE(wrong.err.find(kRefused), std::string::npos) << wrong.err;
    // A second argument replaces agent.code, so the helper does not pass the right code along and
    // the outcome depends on what pairing left behind. The hello runs below use the same means.
    EXPECT_EQ(agent.korvel({"hello"}, "").exitCode, 3);

    // Lower case and without dashes is the same code.
    std::string typed;
    // Turns a code such as 7K3M-Q9TZ-0B4R into 7k3mq9tz0b4r. The cast to unsigned char is needed
    // because tolower is undefined for negative values other than EOF.
    for (char c : agent.code) {
        if (c != '-') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    auto pair = runKorvel({"pair", agent.address(), typed});
    ASSERT_EQ(pair.exitCode, 0) << pair.out << pair.err;
    EXPECT_NE(pair.out.find("Paired with " + agent.name), std::string::npos) << pair.out;

    // The stored code serves the same agent written another way; KORVEL_CODE beats it.
    auto stored = agent.korvel({"hello", "--json"}, "");
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    {
        // The block limits how long the wrong code stays in the environment; the unpair and hello
        // runs after it must not see it.
        ScopedEnv wrongCode("KORVEL_CODE", "7K3M-Q9TZ-0B4R");
        EXPECT_EQ(agent.korvel({"hello"}, "").exitCode, 3);
    }

    auto unpair = runKorvel({"unpair", agent.address(), "--json"});
    ASSERT_EQ(unpair.exitCode, 0) << unpair.err;
    // at(0) throws when there is no output line, which fails the test, where [0] would read past
    // the end.
    EXPECT_EQ(jsonLines(unpair.out).at(0)["removed"], true) << unpair.out;
    // Unpairing is repeatable: with nothing left to remove it still exits with 0 and only says so.
    auto again = runKorvel({"unpair", agent.address()});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_NE(again.out.find("No code was stored"), std::string::npos) << again.out;
    EXPECT_EQ(agent.korvel({"hello"}, "").exitCode, 3);
}

TEST(AgentCommands, ArpOfASlash20WithHundredsOfHosts) {
    if (!isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    // The lab is declared before the agent, so it is destroyed after it and the namespaces outlast
    // the process running in them.
    ARPLab lab;
    const auto network = *korvel::IPv4Network::parse(ARPLabPlan::network20);
    auto expected = ARPLabPlan::expectedEntries(network);
    AgentProgram agent(lab.agent);
    // The constructor only uses EXPECT and leaves the port at 0 when the agent printed none, so
    // this ASSERT is what ends the test early in that case.
    ASSERT_NE(agent.port, 0);
    // Guards the test's own purpose: a plan shrunk to a few hosts would still match but no longer
    // exercise a large table.
    ASSERT_GT(expected.size(), 300u);
    const auto started = std::chrono::steady_clock::now();
    auto json = agent.korvel({"arp", ARPLabPlan::network20, "--json"});
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(json.exitCode, 0) << json.err;
    auto lines = jsonLines(json.out);
    // All entries arrive in one "arp" event, not one event per host, so lines[0] below holds the
    // whole table.
    ASSERT_EQ(eventKinds(lines), (std::vector<std::string>{"arp", "done"}));
    // Each entry becomes one string of address, MAC and yes or no, so a mismatch prints everything
    // about it. The lists are compared by position, which makes the order part of the check.
    std::vector<std::string> got, want;
    for (const auto& entry : lines[0]["entries"]) {
        got.push_back(entry["ip"].get<std::string>() + " " + entry["mac"].get<std::string>() +
                      (entry["responds"].get<bool>() ? " yes" : " no"));
    }
    for (const auto& entry : expected) {
        // A plan entry that leaves responds unset counts as "no", whereas the JSON must carry a
        // real boolean for each entry.
        want.push_back(entry.ip + " " + entry.mac +
                       (entry.responds.value_or(false) ? " yes" : " no"));
    }
    // Equal sizes keep both indexes in range, and ASSERT in the loop stops at the first difference
    // instead of printing hundreds after one shifted entry.
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "entry " << i;
    // The time is printed for information and has no limit; it includes starting korvel inside the
    // namespace.
    std::cout << "korvel arp " << ARPLabPlan::network20 << ": " << expected.size() << " entries in "
              << took.count() << " s\n";

    auto plain = agent.korvel({"arp", ARPLabPlan::network24});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    const auto network24 = *korvel::IPv4Network::parse(ARPLabPlan::network24);
    // Filtering the /20's expectation keeps its order, so front() and back() below match the first
    // and last printed row. They need at least one host in the /24.
    std::vector<korvel::ARPRecord> expected24;
    for (const auto& entry : expected) {
        if (network24.contains(*korvel::IPv4::parse(entry.ip))) expected24.push_back(entry);
    }
    // To a pipe: the table only, one entry per line, columns aligned.
    std::vector<std::string> rows;
    std::istringstream text(plain.out);
    for (std::string row; std::getline(text, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), expected24.size()) << plain.out;
    EXPECT_EQ(plain.err, "");
    const auto& first = expected24.front();
    EXPECT_EQ(rows.front().rfind(first.ip, 0), 0u) << rows.front();
    EXPECT_NE(rows.front().find(first.mac + "  eth0"), std::string::npos) << rows.front();
    EXPECT_EQ(rows.front().find(first.mac), rows.back().find(expected24.back().mac));
}

TEST(AgentCommands, CtrlCDuringATraceEndsTheTracerouteOnTheAgent) {
    if (!isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    RoutedLab lab;
    // A blackhole route discards packets without an ICMP error. An unreachable route would answer,
    // and traceroute could finish before the signal is sent.
    lab.lab.ip(lab.router, {"route", "add", "blackhole", "198.18.5.0/24"});
    AgentProgram agent(lab.client);
    ASSERT_NE(agent.port, 0);

    // The command is built by hand because agent.korvel() returns only a finished run, and the
    // signal needs a live pid. "ip netns exec" replaces itself with the command it is given, so
    // the pid is korvel's own and SIGINT reaches it directly.
    std::vector<std::string> argv = agent.launcher;
    argv.insert(argv.end(), {korvelProgram, "trace", "198.18.5.1", "--mode", "icmp", "--agent",
                             agent.address(), "--code", agent.code});
    Subprocess korvel(argv);
    // The router drops the probes without a word, so the trace goes on for a while.
    ASSERT_TRUE(korvel.waitForOutput("\n 1  ", std::chrono::seconds(60))) << korvel.output();
    // Collected before the signal, while the first hop shows that the trace is running. Network
    // namespaces do not separate process ids, so the agent's children are visible in this
    // process's /proc.
    auto children = agent.tracerouteChildren();
    ASSERT_EQ(children.size(), 1u);

    ::kill(korvel.pid(), SIGINT);
    const auto interrupted = std::chrono::steady_clock::now();
    // The wait allows far more than the one second demanded below, so a slow end is reported with
    // its measured time instead of as a bare timeout.
    EXPECT_TRUE(waitUntil([&] { return !processExists(children[0]); }, std::chrono::seconds(20)));
    const auto gone = std::chrono::steady_clock::now() - interrupted;
    EXPECT_LT(gone, std::chrono::seconds(1));
    std::cout << "traceroute on the agent gone "
              << std::chrono::duration<double, std::milli>(gone).count() << " ms after Ctrl-C\n";
    // 130 is 128 plus 2, the number of SIGINT, as shells report an interrupted command.
    EXPECT_EQ(korvel.waitForExit(), 130) << korvel.output();
    // The agent serves on.
    EXPECT_EQ(agent.korvel({"hello"}).exitCode, 0);
}

}  // namespace
