// SPDX-License-Identifier: Apache-2.0
// `korvel ping`, `mtu`, `sweep`, `scan` and `ports` as a black box, against loopback only.

#include "ProbeKit/icmp/ICMPProber.h"
#include "support/JSONLines.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/fakes/LoopbackServices.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace korvel {
namespace {

using test::ClosedPort;
using test::jsonLines;
using test::LoopbackService;
using test::runProgram;

// KORVEL_BINARY_DIR has to be a macro for a string literal, because the path is joined by literal
// concatenation at compile time.
const std::string korvel = KORVEL_BINARY_DIR "/cli/korvel";

// A final newline adds no extra entry, but empty lines in the middle are kept: "a\n\nb\n" gives
// three entries. The scan and ports tests compare exact row counts and depend on this.
std::vector<std::string> lines(const std::string& output) {
    std::vector<std::string> result;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

// Counts lines, not occurrences, so a line that holds the text twice still counts once. Comparing
// with 1u therefore catches a missing row as well as a repeated one.
std::size_t countContaining(const std::string& output, const std::string& part) {
    auto all = lines(output);
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& line) { return line.find(part) != line.npos; });
}

// Really opens an IPv4 prober and drops it again, so the answer comes from the system's own
// permission check and not from a guess based on the user id.
bool icmpAllowed() {
    return ICMPProber::open(korvel::test::sharedRuntime(), ProbeAddress::Family::v4).hasValue();
}

// Has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper
// function it would leave only the helper and the test would run on.
#define SKIP_WITHOUT_ICMP()                                                 \
    if (!icmpAllowed())                                                     \
    GTEST_SKIP() << "ICMP sockets are refused here: run as root, or widen " \
                    "net.ipv4.ping_group_range"

TEST(PingCommand, PrintsEachSampleAndTheSummaryInBothForms) {
    SKIP_WITHOUT_ICMP();
    // The 100 bytes are payload. The reply lines below say 108 because the 8-byte ICMP header is
    // counted there.
    auto plain = runProgram({korvel, "ping", "127.0.0.1", "-c", "3", "-i", "0.05", "-s", "100"});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_NE(plain.output.find("PING 127.0.0.1 (127.0.0.1): 100 data bytes"), std::string::npos)
        << plain.output;
    for (std::string seq : {"seq=1 ", "seq=2 ", "seq=3 "}) {
        EXPECT_EQ(
            countContaining(plain.output, "108 bytes from 127.0.0.1: " + seq + "ttl=64 time="), 1u)
            << plain.output;
    }
    // Round-trip times differ from run to run, so the match stops right after the equals sign.
    EXPECT_NE(plain.output.find("--- 127.0.0.1 ping statistics ---\n"
                                "3 probes sent, 3 answered, 0.0% loss\n"
                                "rtt min/avg/max/stddev = "),
              std::string::npos)
        << plain.output;
    // The hop estimate comes from the TTL that is left. Loopback crosses no router, so a reply
    // that starts at 64 arrives with 64, and 64 - 64 gives 0 hops.
    EXPECT_NE(plain.output.find("last ttl 64, about 0 hops away"), std::string::npos)
        << plain.output;

    auto json = runProgram({korvel, "ping", "::1", "-6", "-c", "2", "-i", "0.05", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    auto objects = jsonLines(json.output);
    // Two samples and one summary. The assertion also guards the indexing below.
    ASSERT_EQ(objects.size(), 3u) << json.output;
    // The set makes the check independent of the order of the samples, and a sequence number
    // reported twice would leave it with one element instead of two.
    std::set<int> sequences;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(objects[i]["type"], "sample");
        EXPECT_EQ(objects[i]["outcome"], "echoReply");
        EXPECT_EQ(objects[i]["from"], "::1");
        EXPECT_GT(objects[i]["rtt"].get<double>(), 0);
        sequences.insert(objects[i]["seq"].get<int>());
    }
    EXPECT_EQ(sequences, (std::set<int>{1, 2}));
    const auto& summary = objects[2];
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["address"], "::1");
    EXPECT_EQ(summary["sent"], 2);
    EXPECT_EQ(summary["received"], 2);
    // In JSON the loss is a fraction from 0.0 to 1.0, while the plain form prints a percentage.
    EXPECT_EQ(summary["loss"], 0.0);
    // Less-or-equal, since two equal round-trip times would make minimum, average and maximum the
    // same.
    EXPECT_LE(summary["min"].get<double>(), summary["avg"].get<double>());
    EXPECT_LE(summary["avg"].get<double>(), summary["max"].get<double>());
    EXPECT_TRUE(summary.contains("stddev"));
    EXPECT_FALSE(summary.contains("ttl")) << "IPv6 replies carry no TTL";
}

TEST(PingCommand, CtrlCEndsTheRunWithTheSummary) {
    SKIP_WITHOUT_ICMP();
    // Without -c the run has no count to stop at, so the signal is what ends it.
    test::Subprocess ping({korvel, "ping", "127.0.0.1", "-i", "0.05"});
    // Waiting for the third reply makes sure that the signal meets a measurement in progress and
    // not a program that is still starting.
    ASSERT_TRUE(ping.waitForOutput("seq=3 ")) << ping.output();
    ::kill(ping.pid(), SIGINT);
    auto status = ping.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << ping.output();
    EXPECT_NE(ping.output().find("--- 127.0.0.1 ping statistics ---"), std::string::npos)
        << ping.output();
    // The percentage itself is left open: a probe may be under way when the signal arrives, so the
    // loss need not be zero.
    EXPECT_NE(ping.output().find("% loss"), std::string::npos) << ping.output();
}

TEST(PingCommand, AHostThatDoesNotResolveIsAMeasurementError) {
    // A single space is neither an address nor a usable host name, so the test does not depend on
    // some invented name staying unregistered.
    auto result = runProgram({korvel, "ping", " ", "-c", "1"});
    EXPECT_EQ(result.exitCode, 1) << result.output;
    // rfind with position 0 tries only the start of the text, which makes it a prefix test. It
    // stops at the parenthesis, leaving the reason that follows open.
    EXPECT_EQ(result.output.rfind("korvel: Name konnte nicht aufgelöst werden (", 0), 0u)
        << result.output;
}

TEST(MTUCommand, StepsAndResultUpToTheInterfaceMTU) {
    SKIP_WITHOUT_ICMP();
    // Loopback's MTU is 65536; the largest IP packet is 65535, and it passes.
    auto plain = runProgram({korvel, "mtu", "127.0.0.1"});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    // The whole output is compared, so a second step would fail the test: the first size tried
    // already fits. The 28 bytes are 20 for the IPv4 header and 8 for ICMP.
    EXPECT_EQ(plain.output,
              "Path MTU to 127.0.0.1 (127.0.0.1), at most 65535 bytes\n"
              " 65535 bytes  fits\n"
              "Path MTU 65535 bytes (28 of them IP and ICMP headers)\n");

    // --max lies below the interface's MTU and so becomes the first size tried. It fits, which
    // leaves one step between the reachable line and the summary.
    auto json = runProgram({korvel, "mtu", "::1", "--max", "1400", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    auto objects = jsonLines(json.output);
    ASSERT_EQ(objects.size(), 3u) << json.output;
    // Comparing whole objects also rejects additional keys, which checks of single fields would
    // let through.
    EXPECT_EQ(objects[0], (nlohmann::json{{"type", "reachable"}}));
    EXPECT_EQ(objects[1], (nlohmann::json{{"type", "step"}, {"size", 1400}, {"fits", true}}));
    EXPECT_EQ(objects[2]["type"], "summary");
    EXPECT_EQ(objects[2]["mtu"], 1400);
    // 40 bytes of IPv6 header and 8 of ICMPv6.
    EXPECT_EQ(objects[2]["overhead"], 48);
    EXPECT_EQ(objects[2]["maximum"], 1400);
}

TEST(SweepCommand, FindsEveryLoopbackAddressOfTheNetwork) {
    SKIP_WITHOUT_ICMP();
    // All of 127.0.0.0/8 is this machine: the six hosts of a /29 answer.
    auto plain = runProgram({korvel, "sweep", "127.0.0.0/29", "--window", "4"});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    // A /29 has eight addresses; the network address .0 and the broadcast address .7 are not
    // probed. The space after the number ends the address, so 1 cannot match 10.
    for (int host = 1; host <= 6; ++host) {
        EXPECT_EQ(countContaining(plain.output, "127.0.0." + std::to_string(host) + " "), 1u)
            << plain.output;
    }
    EXPECT_NE(plain.output.find("6 of 6 addresses in 127.0.0.0/29 answered"), std::string::npos)
        << plain.output;

    auto json = runProgram({korvel, "sweep", "127.0.0.9/30", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    auto objects = jsonLines(json.output);
    ASSERT_EQ(objects.size(), 3u) << json.output;
    // Two hosts may answer in either order, so they are compared as a set.
    std::set<std::string> hosts{objects[0]["address"], objects[1]["address"]};
    EXPECT_EQ(hosts, (std::set<std::string>{"127.0.0.9", "127.0.0.10"}));
    EXPECT_EQ(objects[0]["type"], "host");
    EXPECT_EQ(objects[2]["type"], "summary");
    EXPECT_EQ(objects[2]["network"], "127.0.0.8/30");
    EXPECT_EQ(objects[2]["probed"], 2);
    EXPECT_EQ(objects[2]["alive"], 2);
}

TEST(ScanCommand, ListsOpenPortsWithBannersAndTheRestOnRequest) {
    LoopbackService greeter("SSH-2.0-Test_1.0\r\n");
    ClosedPort closed;
    auto open = std::to_string(greeter.port());
    auto refused = std::to_string(closed.port());
    auto list = open + "," + refused;

    auto plain = runProgram({korvel, "scan", "127.0.0.1", "-p", list});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    auto printed = lines(plain.output);
    // Without --all a closed port gets no row of its own and shows only in the summary's count:
    // one open port plus the summary makes two lines.
    ASSERT_EQ(printed.size(), 2u) << plain.output;
    EXPECT_EQ(printed[0].rfind(open + "/tcp", 0), 0u) << plain.output;
    EXPECT_NE(printed[0].find(" open "), std::string::npos) << plain.output;
    EXPECT_NE(printed[0].find("SSH-2.0-Test_1.0"), std::string::npos) << plain.output;
    EXPECT_EQ(
        printed[1].rfind("1 open, 1 closed, 0 filtered of 2 ports on 127.0.0.1 (127.0.0.1)", 0), 0u)
        << plain.output;

    auto all = runProgram({korvel, "scan", "127.0.0.1", "-p", list, "--all", "--json"});
    ASSERT_EQ(all.exitCode, 0) << all.output;
    auto objects = jsonLines(all.output);
    ASSERT_EQ(objects.size(), 3u) << all.output;
    // Keyed by port number, so the order of the results does not matter. A port missing from the
    // output would give a null entry, which the state checks reject; the check for an absent
    // banner alone would accept it.
    std::map<int, nlohmann::json> ports;
    for (int i = 0; i < 2; ++i) ports[objects[i]["port"].get<int>()] = objects[i];
    EXPECT_EQ(ports[greeter.port()]["state"], "open");
    // The service sends a CR and LF after this text; the reported banner ends before them.
    EXPECT_EQ(ports[greeter.port()]["banner"], "SSH-2.0-Test_1.0");
    // The single port is "refused" in JSON, while the summary counts it under "closed".
    EXPECT_EQ(ports[closed.port()]["state"], "refused");
    EXPECT_FALSE(ports[closed.port()].contains("banner"));
    EXPECT_EQ(objects[2]["type"], "summary");
    EXPECT_EQ(objects[2]["ports"], 2);
    EXPECT_EQ(objects[2]["open"], 1);
    EXPECT_EQ(objects[2]["closed"], 1);
    EXPECT_EQ(objects[2]["filtered"], 0);

    auto unresolved = runProgram({korvel, "scan", " ", "-p", "22"});
    EXPECT_EQ(unresolved.exitCode, 1) << unresolved.output;
    EXPECT_NE(unresolved.output.find("Name konnte nicht aufgelöst werden"), std::string::npos);
}

TEST(PortsCommand, PrintsTheCatalogueAPresetOrAParsedList) {
    auto catalogue = runProgram({korvel, "ports"});
    ASSERT_EQ(catalogue.exitCode, 0) << catalogue.output;
    auto rows = lines(catalogue.output);
    // Pins the size of the catalogue, so adding or removing a service means changing this number.
    ASSERT_EQ(rows.size(), 94u) << catalogue.output;
    EXPECT_EQ(rows.front(), "20     FTP-Data");
    EXPECT_EQ(rows.back(), "51820  WireGuard");

    auto web = lines(runProgram({korvel, "ports", "web"}).output);
    ASSERT_EQ(web.size(), 14u);
    EXPECT_EQ(web[0], "80     HTTP             HTTP");
    EXPECT_EQ(web[1], "443    HTTPS            TLS");

    // The list is one argument with a space after the comma. It is sorted and the range expanded:
    // ports 1, 2 and 8443, then the summary, make four objects.
    auto json = runProgram({korvel, "ports", "8443, 1-2", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    auto objects = jsonLines(json.output);
    ASSERT_EQ(objects.size(), 4u) << json.output;
    // Port 1 has no known service, and the equality shows that the key is then left out, not set
    // to null or an empty string.
    EXPECT_EQ(objects[0],
              (nlohmann::json{{"type", "port"}, {"port", 1}, {"tls", false}, {"http", false}}));
    EXPECT_EQ(objects[2], (nlohmann::json{{"type", "port"},
                                          {"port", 8443},
                                          {"service", "HTTPS-Alt"},
                                          {"tls", true},
                                          {"http", false}}));
    // The selection is echoed exactly as typed, in its original order and with its space.
    EXPECT_EQ(
        objects[3],
        (nlohmann::json{
            {"type", "summary"}, {"kind", "list"}, {"ports", 3}, {"selection", "8443, 1-2"}}));
}

}  // namespace
}  // namespace korvel
