// SPDX-License-Identifier: Apache-2.0
// Text from outside on the terminal: a stand-in agent on loopback and a stored scan feed korvel
// hostile names (escape sequences that set the title, clear the screen and forge a line,
// direction overrides, C1 controls), and every human output shows them as visible escapes;
// --json output carries them unchanged inside the JSON string. Also the client's line limit: a
// peer whose reply never ends is cut off at the limit with the protocol's error.

#include "HistoryKit/store/ScanStore.h"
#include "cli/KorvelRun.h"
#include "support/JSONLines.h"
#include "support/TempDir.h"
#include "support/fakes/AgentClientTesting.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvel {
namespace {

using test::jsonLines;
using test::KorvelRun;
using test::runKorvel;
using test::ScriptedAgent;

struct Hostile {
    const char* why;
    std::string text;
    std::string shown;  // as human output shows it
};

// Names a stranger on the LAN can hand out: a DNS-SD instance name, a PTR record, an agent's
// hello, an error message.
const std::vector<Hostile>& hostileNames() {
    static const std::vector<Hostile> names = {
        {"title, clear screen, colour, forged line",
         "evil\x1b]0;pwned\x07\x1b[2J\x1b[31mRED\r\nAgent:    fake",
         "evil\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mRED\\x0d\\x0aAgent:    fake"},
        {"right-to-left override",
         "host\xe2\x80\xae"
         "moc.elpmaxe",
         "host\\u202emoc.elpmaxe"},
        {"isolate and C1 CSI",
         "a\xe2\x81\xa6"
         "b\xc2\x9b"
         "2J",
         "a\\u2066b\\u009b2J"},
        {"backspaces over the text",
         "safe\x08\x08\x08\x08"
         "evil",
         "safe\\x08\\x08\\x08\\x08evil"},
    };
    return names;
}

std::string describe(const KorvelRun& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out + "\nstderr:\n" +
           run.err;
}

// No control byte: only printable text and the line ends korvel writes (what JSON output
// holds too, since its encoder escapes the C0 controls).
void expectNoControlBytes(const std::string& output) {
    for (std::size_t i = 0; i < output.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(output[i]);
        ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7f))
            << "control " << static_cast<int>(c) << " at " << i << " in:\n"
            << output;
    }
}

// Nothing a terminal would act on: no control byte, no C1 control, no direction override.
void expectNoControls(const std::string& output) {
    expectNoControlBytes(output);
    for (const char* steering : {"\xe2\x80\xae", "\xe2\x81\xa6", "\xc2\x9b"}) {
        EXPECT_EQ(output.find(steering), std::string::npos) << output;
    }
}

std::string eventLine(nlohmann::json event) {
    return event.dump() + "\n";
}

// korvel with `arguments` against a stand-in agent that answers the first request with what
// `answer` makes of its id.
KorvelRun againstStandIn(std::vector<std::string> arguments,
                         const std::function<std::string(const std::string& id)>& answer) {
    ScriptedAgent agent;
    arguments.insert(arguments.end(), {"--agent", "127.0.0.1:" + std::to_string(agent.port()),
                                       "--code", test::kAgentCode});
    KorvelRun run;
    std::thread korvel([&] { run = runKorvel(arguments); });
    if (agent.accept()) {
        auto id = ScriptedAgent::idOf(agent.waitForLine(1));
        agent.send(answer(id));
    }
    korvel.join();
    return run;
}

TEST(HostileText, HelloShowsTheAgentsNameAndSystemAsText) {
    for (const auto& name : hostileNames()) {
        SCOPED_TRACE(name.why);
        auto hello = [&](const std::string& id) {
            return eventLine({{"event", "hello"},
                              {"id", id},
                              {"name", name.text},
                              {"system", name.text},
                              {"version", 1}});
        };
        auto run = againstStandIn({"hello"}, hello);
        ASSERT_EQ(run.exitCode, 0) << describe(run);
        expectNoControls(run.out);
        EXPECT_EQ(run.out,
                  "Agent:    " + name.shown + "\nProtocol: 1\nSystem:   " + name.shown + "\n");

        auto json = againstStandIn({"hello", "--json"}, hello);
        ASSERT_EQ(json.exitCode, 0) << describe(json);
        auto lines = jsonLines(json.out);
        ASSERT_EQ(lines.size(), 1u) << json.out;
        EXPECT_EQ(lines[0]["name"], name.text);
        EXPECT_EQ(lines[0]["system"], name.text);
        expectNoControlBytes(json.out);  // the encoder escapes them inside the string
    }
}

TEST(HostileText, TraceShowsReverseNamesAddressesAndErrorsAsText) {
    for (const auto& name : hostileNames()) {
        SCOPED_TRACE(name.why);
        auto events = [&](const std::string& id) {
            nlohmann::json probe{{"address", "198.18.0.1"}, {"rtt", 1.5}};
            nlohmann::json namedProbe{{"address", name.text}, {"rtt", 2.5}};
            return eventLine({{"event", "target"},
                              {"id", id},
                              {"host", name.text},
                              {"address", "198.18.0.9"}}) +
                   eventLine(
                       {{"event", "hop"}, {"id", id}, {"hop", {{"ttl", 1}, {"probes", {probe}}}}}) +
                   eventLine({{"event", "name"},
                              {"id", id},
                              {"address", "198.18.0.1"},
                              {"hostname", name.text},
                              {"hop", {{"ttl", 1}, {"probes", nlohmann::json::array()}}}}) +
                   eventLine({{"event", "hop"},
                              {"id", id},
                              {"hop", {{"ttl", 2}, {"probes", {namedProbe}}}}}) +
                   eventLine({{"event", "error"}, {"id", id}, {"message", name.text}});
        };
        auto run = againstStandIn({"trace", "example.org"}, events);
        EXPECT_EQ(run.exitCode, 1) << describe(run);
        expectNoControls(run.out);
        expectNoControls(run.err);
        EXPECT_EQ(run.out, "traceroute to " + name.shown + " (198.18.0.9), 30 hops max\n" +
                               " 1   198.18.0.1  1.500 ms\n" + "    198.18.0.1 is " + name.shown +
                               "\n" + " 2   " + name.shown + "  2.500 ms\n");
        EXPECT_EQ(run.err, "korvel: " + name.shown + "\n");
    }
}

TEST(HostileText, HistoryShowsStoredNamesAsText) {
    test::TempDir data;
    test::ScopedEnv environment("XDG_DATA_HOME", data.path().string());
    ScanStore store(ScanStore::defaultDirectory(), ScanStore::kDefaultLimit, nullptr);
    std::vector<ScanHost> hosts;
    int last = 10;
    for (const auto& name : hostileNames()) {
        hosts.push_back(test::host("192.168.1." + std::to_string(last++), std::nullopt, name.text));
    }
    auto older = test::scan({test::host("192.168.1.10", std::nullopt, "alt")}, test::day(0));
    auto newer = test::scan(hosts, test::day(60));
    ASSERT_FALSE(store.save(older));
    ASSERT_FALSE(store.save(newer));

    auto show = runKorvel({"history", "show", newer.id.description()});
    ASSERT_EQ(show.exitCode, 0) << describe(show);
    auto diff = runKorvel({"history", "diff", "--network", "192.168.1.0/24"});
    ASSERT_EQ(diff.exitCode, 0) << describe(diff);
    auto inventory = runKorvel({"history", "inventory", "192.168.1.0/24"});
    ASSERT_EQ(inventory.exitCode, 0) << describe(inventory);
    for (const auto* run : {&show, &diff, &inventory}) {
        expectNoControls(run->out);
        for (const auto& name : hostileNames()) {
            EXPECT_NE(run->out.find(name.shown), std::string::npos) << name.why << "\n" << run->out;
        }
    }
    EXPECT_NE(diff.out.find("renamed     192.168.1.10     alt -> " + hostileNames()[0].shown),
              std::string::npos)
        << diff.out;

    auto json = runKorvel({"history", "show", newer.id.description(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    std::vector<std::string> names;
    for (const auto& line : jsonLines(json.out)) {
        if (line.contains("name")) names.push_back(line["name"]);
    }
    std::vector<std::string> expected;
    for (const auto& name : hostileNames()) expected.push_back(name.text);
    EXPECT_EQ(names, expected);
}

// A reply line of exactly the client's limit (a request line's 64 KiB plus room for the
// largest arp event) is read; one byte more without a line feed ends the connection with the
// protocol's error, while the peer keeps the connection open and never ends the line.
TEST(HostileText, AReplyBeyondTheLineLimitEndsTheCommand) {
    constexpr std::size_t kLimit = AgentConnection::replyLineLimit;
    for (std::size_t length : {kLimit, kLimit + 1}) {
        SCOPED_TRACE(length);
        std::string name;
        auto reply = [&](const std::string& id) {
            auto base =
                nlohmann::json{
                    {"event", "hello"}, {"id", id}, {"name", ""}, {"system", "s"}, {"version", 1}}
                    .dump();
            name.assign(length - base.size(), 'n');
            auto line =
                nlohmann::json{
                    {"event", "hello"}, {"id", id}, {"name", name}, {"system", "s"}, {"version", 1}}
                    .dump();
            EXPECT_EQ(line.size(), length);
            // At the limit the line feed follows; beyond it none ever comes.
            return length == kLimit ? line + "\n" : line;
        };
        auto run = againstStandIn({"hello"}, reply);
        if (length == kLimit) {
            EXPECT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(run.out.find("Agent:    " + name + "\n"), 0u);
        } else {
            EXPECT_EQ(run.exitCode, 3) << describe(run);
            EXPECT_EQ(run.out, "");
            EXPECT_EQ(run.err, "korvel: Ungültige Antwort des Agents.\n");
        }
    }
}

}  // namespace
}  // namespace korvel
