#include "AgentKit/ARPRunner.h"

#include "AgentKit/ARPTable.h"
#include "ProbeKit/ICMPProber.h"
#include "support/ARPLab.h"
#include "support/Command.h"
#include "support/EventCollector.h"
#include "support/NetLab.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using korvel::AgentEvent;
using korvel::AgentRequest;
using korvel::ARPNetworkError;
using korvel::ARPRecord;
using korvel::ARPRunner;
using korvel::IPv4;
using korvel::IPv4Network;
namespace ARPLabPlan = korvel::test::ARPLabPlan;

namespace {

// One line per record, so that a failed comparison reads well.
std::string text(const std::vector<ARPRecord>& records) {
    std::string out;
    for (const auto& r : records) {
        out += r.ip + " " + r.mac + " " + r.interface.value_or("-") + " " +
               (r.responds ? (*r.responds ? "responds" : "silent") : "-") + "\n";
    }
    return out;
}

std::string text(const std::vector<AgentEvent>& events) {
    std::string out;
    for (const auto& event : events) {
        out += event.id + " " + std::string(korvel::rawText(event.event));
        if (event.message) out += " " + *event.message;
        if (event.entries) out += " (" + std::to_string(event.entries->size()) + " entries)";
        out += "\n";
    }
    return out;
}

std::string checked(const std::optional<std::string>& network) {
    auto result = ARPRunner::checkNetwork(network);
    if (auto* error = std::get_if<ARPNetworkError>(&result))
        return std::string(description(*error));
    return std::get<IPv4Network>(result).description();
}

TEST(ARPRunner, AcceptsOnlyAddressSlashPrefixUpToASlash20) {
    const std::string invalid = "Ungültiges Netz.";
    const std::string tooLarge = "Das Netz ist zu groß (höchstens /20).";
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {"192.168.1.77/24", "192.168.1.0/24"},  // host bits cleared
        {"192.168.1.0/24", "192.168.1.0/24"},
        {" \t192.168.1.0/24 \t", "192.168.1.0/24"},
        {"198.18.31.200/20", "198.18.16.0/20"},
        {"10.0.0.1/31", "10.0.0.0/31"},
        {"10.0.0.1/32", "10.0.0.1/32"},
        {"198.18.0.0/19", tooLarge},
        {"10.0.0.0/8", tooLarge},
        {"0.0.0.0/0", tooLarge},
        {std::nullopt, invalid},
        {"", invalid},
        {"192.168.1.0 255.255.255.0", invalid},  // a mask instead of a prefix
        {"192.168.1.1", invalid},                // a bare address
        {"192.168.1.0/24\n", invalid},           // line breaks are not trimmed
        {"\n192.168.1.0/24", invalid},
        {"192.168.1.0/33", invalid},
        {"192.168.1.256/24", invalid},
        {"192.168.1.0/24/24", invalid},
        {"/24", invalid},
        {"2001:db8::/64", invalid},
    };
    for (const auto& [network, expected] : cases) {
        EXPECT_EQ(checked(network), expected) << "network " << network.value_or("(absent)");
    }
}

ARPRecord rec(const char* ip, const char* mac, const char* interface = "eth0",
              std::optional<bool> responds = std::nullopt) {
    return {ip, mac, interface, responds};
}

TEST(ARPRunner, KeepsTheNetworksEntriesMarkedAndInNumericOrder) {
    const std::vector<ARPRecord> table = {
        rec("10.0.0.10", "02:00:00:00:00:0a"),
        rec("10.0.1.2", "02:00:00:01:00:02"),  // answered, but outside
        rec("10.0.0.2", "02:00:00:00:00:02", "eth1"),
        rec("not an address", "02:00:00:00:00:ff"),
        rec("10.0.0.2", "02:00:00:00:00:02", "eth0"),  // same address, other interface: kept after
        rec("10.0.0.255", "02:00:00:00:00:ff"),        // the broadcast address is still in the /24
        rec("10.0.0.9", "02:00:00:00:00:09"),
        rec("9.255.255.255", "02:00:00:00:00:99"),
    };
    std::unordered_set<IPv4> answering = {*IPv4::parse("10.0.0.10"), *IPv4::parse("10.0.0.2"),
                                          *IPv4::parse("10.0.1.2")};
    auto network = *IPv4Network::parse("10.0.0.0/24");
    EXPECT_EQ(text(ARPRunner::entries(table, network, answering)),
              text({rec("10.0.0.2", "02:00:00:00:00:02", "eth1", true),
                    rec("10.0.0.2", "02:00:00:00:00:02", "eth0", true),
                    rec("10.0.0.9", "02:00:00:00:00:09", "eth0", false),
                    rec("10.0.0.10", "02:00:00:00:00:0a", "eth0", true),
                    rec("10.0.0.255", "02:00:00:00:00:ff", "eth0", false)}));
    EXPECT_TRUE(ARPRunner::entries(table, *IPv4Network::parse("10.9.0.0/24"), answering).empty());
    EXPECT_TRUE(ARPRunner::entries({}, network, answering).empty());
}

std::vector<AgentEvent> runToEnd(const AgentRequest& request) {
    ARPRunner runner;
    korvel::test::EventCollector<AgentEvent> events(runner.run(request));
    EXPECT_TRUE(events.waitForEnd(std::chrono::seconds(120))) << text(events.values());
    return events.values();
}

AgentRequest arpRequest(std::optional<std::string> network, std::string id = "a1") {
    AgentRequest request{.id = std::move(id), .cmd = AgentRequest::Command::arp};
    request.network = std::move(network);
    return request;
}

TEST(ARPRunner, RefusedNetworksGiveOneErrorEvent) {
    for (const auto& [network, message] :
         std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"198.18.0.0/19", "Das Netz ist zu groß (höchstens /20)."},
             {"198.18.16.1", "Ungültiges Netz."},
             {"198.18.16.0/24\n", "Ungültiges Netz."},
             {std::nullopt, "Ungültiges Netz."}}) {
        auto events = runToEnd(arpRequest(network, "x7"));
        EXPECT_EQ(events, (std::vector<AgentEvent>{
                              {.id = "x7", .event = AgentEvent::Kind::error, .message = message}}))
            << text(events);
    }
}

TEST(ARPRunner, AnEmptyReportIsStillArpThenDone) {
    // Loopback has no neighbour entries; the sweep of its one address is harmless.
    auto events = runToEnd(arpRequest("127.0.0.1/32"));
    EXPECT_EQ(events,
              (std::vector<AgentEvent>{
                  {.id = "a1", .event = AgentEvent::Kind::arp, .entries = std::vector<ARPRecord>{}},
                  {.id = "a1", .event = AgentEvent::Kind::done}}))
        << text(events);
}

// ---- In the lab (tests/support/ARPLab.h), inside the agent's namespace ----

std::vector<ARPRecord> reported(const std::vector<AgentEvent>& events) {
    EXPECT_EQ(events.size(), 2u) << text(events);
    if (events.size() != 2) return {};
    EXPECT_EQ(events[0].event, AgentEvent::Kind::arp);
    EXPECT_EQ(events[1], (AgentEvent{.id = "a1", .event = AgentEvent::Kind::done}));
    return events[0].entries.value_or(std::vector<ARPRecord>{});
}

std::vector<ARPRecord> expected(const char* network) {
    return ARPLabPlan::expectedEntries(*IPv4Network::parse(network));
}

std::string macOf(const char* address) {
    for (const auto& entry : ARPLabPlan::answering()) {
        if (entry.address == *IPv4::parse(address)) return entry.mac;
    }
    return "?";
}

bool tableHas(const char* address) {
    for (const auto& record : korvel::ARPTable::read()) {
        if (record.ip == address) return true;
    }
    return false;
}

// ICMP sockets of this namespace (ping and raw), from the kernel's socket lists.
int icmpSocketCount() {
    int count = 0;
    for (const char* path : {"/proc/net/icmp", "/proc/net/raw"}) {
        std::ifstream list(path);
        std::string line;
        std::getline(list, line);  // header
        while (std::getline(list, line)) ++count;
    }
    return count;
}

TEST(ARPRunnerLab, DISABLED_ReportsTheTableWithoutSweepingWhenICMPIsRefused) {
    ASSERT_TRUE(korvel::test::insideLab());
    ASSERT_FALSE(korvel::ICMPProber::open(korvel::ProbeAddress::Family::v4))
        << "this test needs a process that may open no ICMP socket";
    ASSERT_TRUE(tableHas(ARPLabPlan::outside24V4));
    // Nothing was swept: the outside address answered a ping before, but not this run.
    EXPECT_EQ(text(reported(runToEnd(arpRequest(ARPLabPlan::network20)))),
              text({rec(ARPLabPlan::staticV4, ARPLabPlan::staticMAC, "eth0", false),
                    rec(ARPLabPlan::outside24V4, macOf(ARPLabPlan::outside24V4).c_str(), "eth0",
                        false)}));
}

TEST(ARPRunnerLab, DISABLED_CancellingDuringTheSweepClosesTheProberSilently) {
    ASSERT_TRUE(korvel::test::insideLab());
    ASSERT_EQ(icmpSocketCount(), 0);
    ARPRunner runner;
    korvel::test::EventCollector<AgentEvent> events(runner.run(arpRequest(ARPLabPlan::network20)));
    // A /20 needs at least 32 windows of 0.8 s; the prober is open from the start of the sweep.
    ASSERT_TRUE(korvel::test::waitUntil([] { return icmpSocketCount() == 1; }));
    events.cancel();
    EXPECT_TRUE(events.waitForEnd());
    EXPECT_TRUE(korvel::test::waitUntil([] { return icmpSocketCount() == 0; }))
        << "the prober was not closed on cancellation";
    EXPECT_TRUE(events.values().empty()) << text(events.values());
}

TEST(ARPRunnerLab, DISABLED_ReportsEveryAnsweringHostOfA24) {
    ASSERT_TRUE(korvel::test::insideLab());
    ASSERT_TRUE(tableHas(ARPLabPlan::outsideV4));
    ASSERT_TRUE(tableHas(ARPLabPlan::outside24V4));
    // Host bits and blanks around the text are allowed.
    auto entries = reported(runToEnd(arpRequest(" 198.18.16.77/24\t")));
    EXPECT_EQ(text(entries), text(expected(ARPLabPlan::network24)));
}

// Deletes the complete neighbour entries of the agent's interface over and over while it lives,
// as the kernel's garbage collection does to a full table during a large sweep.
class NeighbourFlusher {
  public:
    NeighbourFlusher()
        : thread_([this] {
              while (!stop_) {
                  korvel::test::runCommand(
                      {"ip", "-4", "neigh", "flush", "dev", "eth0", "nud", "reachable"});
                  ++rounds_;
              }
          }) {}
    ~NeighbourFlusher() {
        stop_ = true;
        thread_.join();
    }
    int rounds() const { return rounds_; }

  private:
    std::atomic<bool> stop_{false};
    std::atomic<int> rounds_{0};
    std::thread thread_;
};

TEST(ARPRunnerLab, DISABLED_ReportsHostsWhoseEntriesTheKernelDroppedDuringTheSweep) {
    ASSERT_TRUE(korvel::test::insideLab());
    std::vector<AgentEvent> events;
    {
        NeighbourFlusher flusher;
        events = runToEnd(arpRequest(ARPLabPlan::network24));
        ASSERT_GT(flusher.rounds(), 0);
    }
    EXPECT_EQ(text(reported(events)), text(expected(ARPLabPlan::network24)));
}

TEST(ARPRunnerLab, DISABLED_ReportsEveryAnsweringHostOfA20) {
    ASSERT_TRUE(korvel::test::insideLab());
    ASSERT_TRUE(tableHas(ARPLabPlan::outsideV4));
    auto entries = reported(runToEnd(arpRequest(ARPLabPlan::network20)));
    EXPECT_EQ(text(entries), text(expected(ARPLabPlan::network20)));
}

void expectInnerPasses(const korvel::test::CommandResult& inner) {
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

TEST(ARPRunnerLab, SweepsTheLabLANAndReportsItsHosts) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::ARPLab lab;
    lab.pingOutsideAddresses();
    {
        SCOPED_TRACE("no ICMP socket");
        // Ping sockets are refused in a new namespace; without CAP_NET_RAW so are raw ones.
        expectInnerPasses(korvel::test::runTestInNamespace(
            lab.agent, "ARPRunnerLab.DISABLED_ReportsTheTableWithoutSweepingWhenICMPIsRefused", {},
            {"setpriv", "--inh-caps=-net_raw", "--bounding-set=-net_raw", "--"}));
    }
    lab.lab.allowPingSockets(lab.agent);
    for (const char* inner :
         {"ARPRunnerLab.DISABLED_CancellingDuringTheSweepClosesTheProberSilently",
          "ARPRunnerLab.DISABLED_ReportsEveryAnsweringHostOfA24",
          "ARPRunnerLab.DISABLED_ReportsHostsWhoseEntriesTheKernelDroppedDuringTheSweep",
          "ARPRunnerLab.DISABLED_ReportsEveryAnsweringHostOfA20"}) {
        SCOPED_TRACE(inner);
        expectInnerPasses(korvel::test::runTestInNamespace(lab.agent, inner));
    }
}

}  // namespace
