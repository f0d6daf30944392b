// SPDX-License-Identifier: Apache-2.0
// `korvel lan` on a switched lab LAN, with its history: two saved scans with a device added in
// between, their comparison, and the inventory with MACs and vendors; and the same LAN scanned
// through the korvel-agent program on the segment.

#include "cli/AgentProgram.h"
#include "support/JSONLines.h"
#include "support/Processes.h"
#include "support/TempDir.h"
#include "support/labs/NetLab.h"
#include "support/labs/SwitchedLAN.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvel {
namespace {

using test::jsonLines;

const std::string korvel = KORVEL_BINARY_DIR "/cli/korvel";
const std::string network = "198.18.16.0/24";

// The scanner and the devices on the segment, with vendors from the IEEE registry; .13 has a
// randomised address, .250 sits only in the scanner's table (a permanent entry nobody answers).
// Every host has a global IPv6 address beside its link-local one, except .12, which has only
// its link-local address.
struct Device {
    std::string ip;
    std::string mac;
    std::string vendor;
    std::string ipv6;  // the address the scan lists for it
    bool global = true;
};
const Device scanner{"198.18.16.1", "b8:27:eb:00:00:01", "Raspberry Pi Foundation",
                     "2001:2:0:16::1"};
const std::vector<Device> devices = {
    {"198.18.16.11", "00:00:0c:00:00:11", "Cisco Systems, Inc", "2001:2:0:16::11"},
    {"198.18.16.12", "00:1b:21:00:00:12", "Intel Corporate", "fe80::21b:21ff:fe00:12", false},
    {"198.18.16.13", "06:00:00:00:00:13", "lokal verwaltet (zufällig)", "2001:2:0:16::13"},
};
const Device later{"198.18.16.14", "3c:5a:b4:00:00:14", "Google, Inc.", "2001:2:0:16::14"};
const Device tableOnly{"198.18.16.250", "00:00:0c:00:00:fa", "Cisco Systems, Inc", ""};

class LANCommandLab : public testing::Test {
  protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "network namespaces need root";
        lab.emplace();
        lan.emplace(*lab);
        host = lan->addHost("scanner", scanner.mac, {scanner.ip + "/24", scanner.ipv6 + "/64"});
        for (const Device& device : devices) addDevice(device);
        lab->ip(host, {"neigh", "add", tableOnly.ip, "lladdr", tableOnly.mac, "dev",
                       test::SwitchedLAN::interfaceName, "nud", "permanent"});
    }

    // A namespace named after the device's last address byte (names must be unique).
    // Waits until its link has carrier: a veth end set up just now may still be down for a
    // moment, and a sweep in that moment rightly misses it.
    void addDevice(const Device& device) {
        std::vector<std::string> addresses = {device.ip + "/24"};
        if (device.global) addresses.push_back(device.ipv6 + "/64");
        auto name =
            lan->addHost("d" + device.ip.substr(device.ip.rfind('.') + 1), device.mac, addresses);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (lab->exec(name, {"ip", "-o", "link", "show", test::SwitchedLAN::interfaceName})
                   .output.find("LOWER_UP") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no carrier on " << name;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // korvel in the scanner's namespace with the test's own history; JSON objects of stdout.
    std::vector<nlohmann::json> run(std::vector<std::string> arguments, int expectedExit = 0) {
        arguments.insert(arguments.begin(),
                         {"env", "XDG_DATA_HOME=" + data.path().string(), korvel});
        arguments.push_back("--json");
        auto result = lab->exec(host, arguments);
        EXPECT_EQ(result.exitCode, expectedExit) << result.output;
        return jsonLines(result.output);
    }

    test::TempDir data;
    std::optional<test::NetLab> lab;
    std::optional<test::SwitchedLAN> lan;
    std::string host;
};

// ip -> the host object of a scan's output.
std::map<std::string, nlohmann::json> hostsByIP(const std::vector<nlohmann::json>& objects) {
    std::map<std::string, nlohmann::json> hosts;
    for (const auto& object : objects) {
        if (object["type"] == "host") hosts[object["ip"]] = object;
    }
    return hosts;
}

TEST_F(LANCommandLab, TwoSavedScansShowTheAddedDeviceAndTheInventoryNamesEveryVendor) {
    auto first = run({"lan", network, "--save"});
    ASSERT_FALSE(first.empty());
    auto hosts = hostsByIP(first);
    std::vector<Device> expected = devices;
    expected.push_back(scanner);
    for (const Device& device : expected) {
        ASSERT_TRUE(hosts.contains(device.ip)) << device.ip;
        EXPECT_EQ(hosts[device.ip]["mac"], device.mac) << device.ip;
        EXPECT_EQ(hosts[device.ip]["vendor"], device.vendor) << device.ip;
        EXPECT_GT(hosts[device.ip]["rtt"].get<double>(), 0.0) << device.ip;
        EXPECT_FALSE(hosts[device.ip].contains("arpOnly")) << device.ip;
        // Its own addresses are never in the scanner's table.
        if (device.ip != scanner.ip) {
            EXPECT_EQ(hosts[device.ip]["ipv6"], nlohmann::json::array({device.ipv6})) << device.ip;
        }
    }
    ASSERT_TRUE(hosts.contains(tableOnly.ip));
    EXPECT_EQ(hosts[tableOnly.ip]["arpOnly"], true);
    EXPECT_EQ(hosts[tableOnly.ip]["mac"], tableOnly.mac);
    EXPECT_FALSE(hosts[tableOnly.ip].contains("rtt"));
    EXPECT_FALSE(hosts[tableOnly.ip].contains("ipv6"));
    EXPECT_FALSE(hosts[scanner.ip].contains("ipv6"));
    EXPECT_EQ(hosts.size(), 5u);
    const auto& summary = first.back();
    EXPECT_EQ(summary["type"], "scan");
    EXPECT_EQ(summary["network"], network);
    EXPECT_EQ(summary["probed"], 254);
    EXPECT_EQ(summary["answered"], 4);
    EXPECT_EQ(summary["tableOnly"], 1);
    EXPECT_EQ(summary["withIPv6"], 3);
    EXPECT_EQ(summary["saved"], true);
    EXPECT_EQ(hostsByIP(run({"history", "show", summary["id"].get<std::string>()})), hosts);

    addDevice(later);
    // A new port may take a moment before the switch forwards its frames; a sweep in that
    // moment rightly misses the host. Its reaching a device other than the scanner shows the
    // port forwards, without putting an entry into the scanner's neighbour table.
    auto laterHost = lab->hosts().back();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lab->exec(laterHost, {"ping", "-c", "1", "-W", "1", devices.front().ip}).exitCode != 0) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the new port never forwarded";
    }
    auto second = run({"lan", network, "--save"});
    ASSERT_FALSE(second.empty());
    EXPECT_EQ(hostsByIP(second).size(), 6u);

    auto diff = run({"history", "diff", "--network", network});
    ASSERT_EQ(diff.size(), 2u);
    EXPECT_EQ(diff[0]["type"], "added");
    EXPECT_EQ(diff[0]["ip"], later.ip);
    EXPECT_EQ(diff[0]["mac"], later.mac);
    EXPECT_EQ(diff[0]["vendor"], later.vendor);
    EXPECT_EQ(diff[1]["old"], summary["id"]);
    EXPECT_EQ(diff[1]["new"], second.back()["id"]);
    EXPECT_EQ(diff[1]["unchanged"], 5);

    auto inventory = run({"history", "inventory", network});
    expected.push_back(later);
    expected.push_back(tableOnly);
    ASSERT_EQ(inventory.size(), expected.size());
    std::map<std::string, nlohmann::json> byIP;
    for (const auto& device : inventory) byIP[device["ip"]] = device;
    for (const Device& device : expected) {
        ASSERT_TRUE(byIP.contains(device.ip)) << device.ip;
        EXPECT_EQ(byIP[device.ip]["mac"], device.mac) << device.ip;
        EXPECT_EQ(byIP[device.ip]["vendor"], device.vendor) << device.ip;
        EXPECT_EQ(byIP[device.ip]["isPresent"], true) << device.ip;
        EXPECT_EQ(byIP[device.ip]["seenCount"], device.ip == later.ip ? 1 : 2) << device.ip;
    }
}

// The agent on the scanner host sweeps and reads its table; korvel, beside it, stores the scan.
// The agent's report has no round-trip times and not the agent's own address (never in its
// table).
TEST_F(LANCommandLab, ScanThroughTheAgentOnTheSegment) {
    test::AgentProgram agent(host);
    ASSERT_NE(agent.port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(agent.port);
    auto scan = run({"lan", network, "--agent", address, "--code", agent.code, "--save"});
    ASSERT_FALSE(scan.empty());
    auto hosts = hostsByIP(scan);
    for (const Device& device : devices) {
        ASSERT_TRUE(hosts.contains(device.ip)) << device.ip;
        EXPECT_EQ(hosts[device.ip]["mac"], device.mac) << device.ip;
        EXPECT_EQ(hosts[device.ip]["vendor"], device.vendor) << device.ip;
        EXPECT_FALSE(hosts[device.ip].contains("rtt")) << device.ip;
        EXPECT_FALSE(hosts[device.ip].contains("arpOnly")) << device.ip;
        // The agent does not allow the toolkit, so nobody asks it for its IPv6 neighbours.
        EXPECT_FALSE(hosts[device.ip].contains("ipv6")) << device.ip;
    }
    ASSERT_TRUE(hosts.contains(tableOnly.ip));
    EXPECT_EQ(hosts[tableOnly.ip]["arpOnly"], true);
    EXPECT_EQ(hosts.size(), devices.size() + 1);
    const auto& summary = scan.back();
    EXPECT_EQ(summary["type"], "scan");
    EXPECT_EQ(summary["network"], network);
    EXPECT_EQ(summary["probed"], 254);
    EXPECT_EQ(summary["answered"], 3);
    EXPECT_EQ(summary["tableOnly"], 1);
    EXPECT_EQ(summary["withMAC"], 4);
    EXPECT_EQ(summary["agent"], address);
    EXPECT_EQ(summary["saved"], true);

    // Stored as shown; the plain listing marks the missing times with "-".
    const std::string id = summary["id"].get<std::string>();
    auto shown = run({"history", "show", id});
    EXPECT_EQ(hostsByIP(shown), hosts);
    auto plain = lab->exec(
        host, {"env", "XDG_DATA_HOME=" + data.path().string(), korvel, "history", "show", id});
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    auto at = plain.output.find("\n" + devices.front().ip + " ");
    ASSERT_NE(at, std::string::npos) << plain.output;
    auto line = plain.output.substr(at + 1);
    line = line.substr(0, line.find('\n'));
    EXPECT_NE(line.find("  -  "), std::string::npos) << line;
    EXPECT_EQ(line.find(" ms"), std::string::npos) << line;

    // A wrong code is refused like for any agent command.
    auto refused =
        lab->exec(host, {korvel, "lan", network, "--agent", address, "--code", "7K3M-Q9TZ-0B4R"});
    EXPECT_EQ(refused.exitCode, 3) << refused.output;
    EXPECT_NE(refused.output.find("der Kopplungscode stimmt vermutlich nicht"), std::string::npos)
        << refused.output;
}

// An agent that allows the toolkit is asked for its IPv6 neighbours too: its devices' IPv6
// addresses come from its table, matched by MAC, and are kept in the history.
TEST_F(LANCommandLab, AnAgentThatAllowsTheToolkitAddsTheIPv6Addresses) {
    test::AgentProgram agent(host, {"--allow-toolkit"});
    ASSERT_NE(agent.port, 0);
    auto scan = run({"lan", network, "--agent", agent.address(), "--code", agent.code, "--save"});
    ASSERT_FALSE(scan.empty());
    auto hosts = hostsByIP(scan);
    for (const Device& device : devices) {
        ASSERT_TRUE(hosts.contains(device.ip)) << device.ip;
        EXPECT_EQ(hosts[device.ip]["ipv6"], nlohmann::json::array({device.ipv6})) << device.ip;
    }
    EXPECT_FALSE(hosts[tableOnly.ip].contains("ipv6"));
    EXPECT_EQ(scan.back()["withIPv6"], static_cast<int>(devices.size()));
    auto shown = run({"history", "show", scan.back()["id"].get<std::string>()});
    EXPECT_EQ(hostsByIP(shown), hosts);
}

}  // namespace
}  // namespace korvel
