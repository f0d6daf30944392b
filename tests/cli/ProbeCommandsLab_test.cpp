// SPDX-License-Identifier: Apache-2.0
// `korvel ping`, `mtu` and `scan` between lab hosts, with real kernels on both ends: losses of a
// blackhole route, a 1400-byte link with and without "fragmentation needed", the kernel's route
// MTU cache, and a scan of greeting, silent, refusing and filtered services.

#include "support/JSONLines.h"
#include "support/Processes.h"
#include "support/Subprocess.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace korvel {
namespace {

using test::jsonLines;
using test::RoutedLab;
using test::Subprocess;

const std::string korvel = KORVEL_BINARY_DIR "/cli/korvel";

std::size_t countLines(const std::string& output, const std::string& part) {
    std::istringstream stream(output);
    std::size_t count = 0;
    for (std::string line; std::getline(stream, line);) count += line.find(part) != line.npos;
    return count;
}

std::vector<std::string> inHost(const std::string& host, std::vector<std::string> argv) {
    argv.insert(argv.begin(), {"ip", "netns", "exec", host});
    return argv;
}

// The path MTU that `korvel mtu --json` found from the client, or -1 with the output.
int pathMTU(RoutedLab& routed, const std::string& target, std::string& output) {
    auto result =
        routed.lab.exec(routed.client, {korvel, "mtu", target, "--max", "1500", "--json"});
    output = result.output;
    if (result.exitCode != 0) return -1;
    auto objects = jsonLines(result.output);
    return objects.back()["type"] == "summary" ? objects.back()["mtu"].get<int>() : -1;
}

// The MTU the client's kernel has cached for its route to `target` ("" when none).
std::string cachedMTU(RoutedLab& routed, const std::string& target) {
    auto route = routed.lab.exec(routed.client, {"ip", "route", "get", target}).output;
    auto at = route.find(" mtu ");
    if (at == std::string::npos) return "";
    return route.substr(at + 5, route.find_first_of(" \n", at + 5) - at - 5);
}

TEST(PingCommandLab, CountsTheLossesOfABlackholeRouteOnTheWay) {
    if (!test::isRoot()) GTEST_SKIP() << "network namespaces need root";
    RoutedLab routed;
    Subprocess ping(inHost(routed.client, {korvel, "ping", RoutedLab::targetV4, "-c", "40", "-i",
                                           "0.1", "-W", "0.3"}));
    ASSERT_TRUE(ping.waitForOutput("seq=3 ttl=63")) << ping.output();
    routed.lab.ip(routed.router, {"route", "add", "blackhole", std::string(RoutedLab::targetV4)});
    ASSERT_TRUE(ping.waitForOutput("no answer within 0.3 s")) << ping.output();
    routed.lab.ip(routed.router, {"route", "del", "blackhole", std::string(RoutedLab::targetV4)});
    auto status = ping.waitForExit();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0) << ping.output();

    const auto& output = ping.output();
    auto answered = countLines(output, "bytes from 198.18.2.2: seq=");
    auto lost = countLines(output, "no answer within");
    EXPECT_EQ(answered + lost, 40u) << output;
    EXPECT_GE(lost, 1u) << output;
    std::ostringstream summary;
    summary << "40 probes sent, " << answered << " answered, ";
    EXPECT_NE(output.find(summary.str()), std::string::npos) << output;
    // One router on the way: the reply's TTL went from 64 to 63.
    EXPECT_NE(output.find("last ttl 63, about 1 hop away"), std::string::npos) << output;
}

TEST(MTUCommandLab, FindsTheNarrowLinkWhateverTheRouteCacheHolds) {
    if (!test::isRoot()) GTEST_SKIP() << "network namespaces need root";
    RoutedLab routed(1300);
    std::string output;
    EXPECT_EQ(pathMTU(routed, RoutedLab::targetV4, output), 1300) << output;
    EXPECT_EQ(cachedMTU(routed, RoutedLab::targetV4), "1300");

    // The link widens; the client's kernel still caches 1300 for the route.
    for (const auto& [host, interface] :
         {std::pair{routed.router, "wan"}, {routed.target, "eth0"}}) {
        routed.lab.ip(host, {"link", "set", interface, "mtu", "1400"});
    }
    EXPECT_EQ(pathMTU(routed, RoutedLab::targetV4, output), 1400) << output;
    // Once more right after, with whatever the first discovery taught the kernel.
    EXPECT_EQ(pathMTU(routed, RoutedLab::targetV4, output), 1400) << output;
    auto steps = jsonLines(output);
    ASSERT_GE(steps.size(), 3u);
    EXPECT_EQ(steps[1], (nlohmann::json{{"type", "step"}, {"size", 1500}, {"fits", false}}));

    // IPv6: the router reports "packet too big".
    auto six =
        routed.lab.exec(routed.client, {korvel, "mtu", RoutedLab::targetV6, "--max", "1500"});
    EXPECT_EQ(six.exitCode, 0) << six.output;
    EXPECT_NE(six.output.find("Path MTU 1400 bytes (48 of them IP and ICMP headers)"),
              std::string::npos)
        << six.output;
}

TEST(MTUCommandLab, BisectsWhenTheRouterMayNotSayFragmentationNeeded) {
    if (!test::isRoot()) GTEST_SKIP() << "network namespaces need root";
    RoutedLab routed(1400);
    routed.lab.exec(routed.router, {"iptables", "-A", "OUTPUT", "-p", "icmp", "--icmp-type",
                                    "fragmentation-needed", "-j", "DROP"});
    auto probe = routed.lab.exec(routed.client, {"ping", "-c", "1", "-W", "1", "-M", "do", "-s",
                                                 "1472", RoutedLab::targetV4});
    ASSERT_EQ(probe.output.find("Frag needed"), std::string::npos)
        << "the router still reports: " << probe.output;

    std::string output;
    EXPECT_EQ(pathMTU(routed, RoutedLab::targetV4, output), 1400) << output;
    auto objects = jsonLines(output);
    // Silent drops: the floor, then halving the gap each step, ten steps from 576 to 1500.
    EXPECT_EQ(objects[2], (nlohmann::json{{"type", "step"}, {"size", 576}, {"fits", true}}));
    EXPECT_EQ(objects.size(), 1u + 2u + 10u + 1u) << output;
}

// In the target: a greeting on 22, a web server on 80, a text service on 443 (which a scan must
// take for TLS and never read), a silent one on 2000; 23 refuses. Prints each accepted
// connection.
const char* labServices = R"(
import os, socket, threading
def handle(c, port, greeting):
    try:
        if port == 80:
            data = b''
            while b'\r\n\r\n' not in data:
                chunk = c.recv(1024)
                if not chunk: break
                data += chunk
            if data == b'HEAD / HTTP/1.0\r\nHost: 198.18.2.2\r\nConnection: close\r\n\r\n':
                c.sendall(b'HTTP/1.0 200 OK\r\nServer: labd/1.0\r\nContent-Length: 0\r\n\r\n')
            else:
                c.sendall(b'HTTP/1.0 400 Bad Request\r\n\r\n')
        elif greeting:
            c.sendall(greeting)
        c.recv(1)
    except OSError:
        pass
    c.close()
def serve(port, greeting):
    s = socket.socket()
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(('198.18.2.2', port))
    s.listen(64)
    ready.release()
    while True:
        c, _ = s.accept()
        # One write per line: print() writes its pieces apart, and threads interleave them.
        os.write(1, b'accepted %d\n' % port)
        threading.Thread(target=handle, args=(c, port, greeting), daemon=True).start()
ready = threading.Semaphore(0)
services = [(22, b'SSH-2.0-OpenSSH_9.2p1 Debian-2\r\n'), (80, b''), (443, b'not TLS\r\n'), (2000, b'')]
for port, greeting in services:
    threading.Thread(target=serve, args=(port, greeting), daemon=True).start()
for _ in services:
    ready.acquire()
print('ready', flush=True)
threading.Event().wait()
)";

TEST(ScanCommandLab, GreetingsWebServerTLSPortRefusalAndAFilteredHost) {
    if (!test::isRoot()) GTEST_SKIP() << "network namespaces need root";
    RoutedLab routed;
    Subprocess services(inHost(routed.target, {"python3", "-c", labServices}));
    ASSERT_TRUE(services.waitForOutput("ready")) << services.output();

    auto scan = routed.lab.exec(routed.client, {korvel, "scan", RoutedLab::targetV4, "-p",
                                                "22,23,80,443,2000", "--all", "--json"});
    ASSERT_EQ(scan.exitCode, 0) << scan.output;
    std::map<int, nlohmann::json> ports;
    auto objects = jsonLines(scan.output);
    for (const auto& object : objects) {
        if (object["type"] == "port") ports[object["port"].get<int>()] = object;
    }
    ASSERT_EQ(ports.size(), 5u) << scan.output;
    EXPECT_EQ(ports[22]["banner"], "SSH-2.0-OpenSSH_9.2p1 Debian-2");
    EXPECT_EQ(ports[22]["link"], "ssh://198.18.2.2");
    EXPECT_EQ(ports[23]["state"], "refused");
    EXPECT_EQ(ports[80]["banner"], "HTTP/1.0 200 OK \u00b7 labd/1.0");
    EXPECT_EQ(ports[80]["link"], "http://198.18.2.2/");
    EXPECT_EQ(ports[443]["state"], "open");
    EXPECT_FALSE(ports[443].contains("banner"));
    EXPECT_EQ(ports[443]["link"], "https://198.18.2.2/");
    EXPECT_EQ(ports[2000]["state"], "open");
    EXPECT_FALSE(ports[2000].contains("banner"));
    // Reads what the services printed meanwhile (the text never comes).
    services.waitForOutput("end of output", std::chrono::seconds(2));
    EXPECT_EQ(countLines(services.output(), "accepted 443"), 1u) << services.output();
    EXPECT_EQ(countLines(services.output(), "accepted 22"), 2u) << "probe and banner read";

    // A host that drops every TCP segment: each port runs into the connect timeout.
    routed.lab.ip(routed.target, {"address", "add", "198.18.2.3/24", "dev", "eth0"});
    routed.lab.exec(routed.target,
                    {"iptables", "-A", "INPUT", "-d", "198.18.2.3", "-p", "tcp", "-j", "DROP"});
    auto filtered = routed.lab.exec(routed.client, {korvel, "scan", "198.18.2.3", "-p", "1-1024",
                                                    "--concurrency", "256", "--timeout", "0.3"});
    EXPECT_EQ(filtered.exitCode, 0) << filtered.output;
    EXPECT_EQ(
        filtered.output.rfind("0 open, 0 closed, 1024 filtered of 1024 ports on 198.18.2.3", 0), 0u)
        << filtered.output;
}

}  // namespace
}  // namespace korvel
