// SPDX-License-Identifier: Apache-2.0
// The arp request in a lab LAN (tests/support/ARPLab.h): the runner on its own and behind the
// agent's TLS-PSK server, asked by a client on another host of the LAN. The inner tests run
// inside the agent's namespace; the outer test builds the lab and starts them.
#include "AgentKit/arp/ARPRunner.h"
#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/registry/AgentRequests.h"
#include "AgentKit/server/AgentServer.h"
#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/survey/NeighbourTable.h"
#include "support/ARPText.h"
#include "support/EventCollector.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/Wait.h"
#include "support/fakes/NetworkRecorders.h"
#include "support/labs/ARPLab.h"
#include "support/labs/LabAgent.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using korvel::AgentEvent;
using korvel::AgentRequest;
using korvel::ARPRecord;
using korvel::ARPRunner;
using korvel::IPv4;
using korvel::IPv4Network;
using korvel::test::describeARPEvents;
using korvel::test::describeEntries;
using korvel::test::LabAgent;
using korvel::test::LabClient;
namespace ARPLabPlan = korvel::test::ARPLabPlan;

namespace {

constexpr const char* kClientHostVariable = "KORVEL_ARP_CLIENT_HOST";

AgentRequest arpRequest(std::optional<std::string> network, std::string id = "a1") {
    AgentRequest request{.id = std::move(id), .cmd = AgentRequest::Command::arp};
    request.network = std::move(network);
    return request;
}

std::vector<AgentEvent> runToEnd(const AgentRequest& request) {
    ARPRunner runner(korvel::test::sharedRuntime());
    korvel::test::EventCollector<AgentEvent> events(runner.run(request));
    EXPECT_TRUE(events.waitForEnd(std::chrono::seconds(120))) << describeARPEvents(events.values());
    return events.values();
}

// The entries of a successful run: exactly arp, then done.
std::vector<ARPRecord> reported(const std::vector<AgentEvent>& events,
                                const std::string& id = "a1") {
    EXPECT_EQ(events.size(), 2u) << describeARPEvents(events);
    if (events.size() != 2) return {};
    EXPECT_EQ(events[0].event, AgentEvent::Kind::arp);
    EXPECT_EQ(events[0].id, id);
    EXPECT_EQ(events[1], (AgentEvent{.id = id, .event = AgentEvent::Kind::done}));
    return events[0].entries.value_or(std::vector<ARPRecord>{});
}

std::string expected(const char* network) {
    return describeEntries(ARPLabPlan::expectedEntries(*IPv4Network::parse(network)));
}

std::string macOf(const char* address) {
    for (const auto& entry : ARPLabPlan::answering()) {
        if (entry.address == *IPv4::parse(address)) return entry.mac;
    }
    return "?";
}

bool tableHas(const char* address) {
    for (const auto& neighbour : korvel::NeighbourTable::read()) {
        if (neighbour.address == *IPv4::parse(address)) return true;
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

// Deletes the complete neighbour entries of the agent's interface over and over while it lives,
// as the kernel's garbage collection does to a full table during a large sweep.
class NeighbourFlusher {
  public:
    NeighbourFlusher()
        : thread_([this] {
              while (!stop_) {
                  korvel::test::runProgram(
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

TEST(ARPRunnerLab, DISABLED_ReportsTheTableWithoutSweepingWhenICMPIsRefused) {
    ASSERT_TRUE(korvel::test::insideLab());
    ASSERT_FALSE(
        korvel::ICMPProber::open(korvel::test::sharedRuntime(), korvel::ProbeAddress::Family::v4))
        << "this test needs a process that may open no ICMP socket";
    ASSERT_TRUE(tableHas(ARPLabPlan::outside24V4));
    // Nothing was swept: the address in the /20 answered a ping before, but not this run.
    EXPECT_EQ(describeEntries(reported(runToEnd(arpRequest(ARPLabPlan::network20)))),
              describeEntries(
                  {{ARPLabPlan::staticV4, ARPLabPlan::staticMAC, "eth0", false},
                   {ARPLabPlan::outside24V4, macOf(ARPLabPlan::outside24V4), "eth0", false}}));
}

TEST(ARPRunnerLab, DISABLED_CancellingDuringTheSweepClosesTheProberSilently) {
    ASSERT_TRUE(korvel::test::insideLab());
    ASSERT_EQ(icmpSocketCount(), 0);
    ARPRunner runner(korvel::test::sharedRuntime());
    korvel::test::EventCollector<AgentEvent> events(runner.run(arpRequest(ARPLabPlan::network20)));
    // A /20 needs at least 32 windows of 0.8 s; the prober is open from the start of the sweep.
    ASSERT_TRUE(korvel::test::waitUntil([] { return icmpSocketCount() == 1; }));
    events.cancel();
    EXPECT_TRUE(events.waitForEnd());
    EXPECT_TRUE(korvel::test::waitUntil([] { return icmpSocketCount() == 0; }))
        << "the prober was not closed on cancellation";
    EXPECT_TRUE(events.values().empty()) << describeARPEvents(events.values());
}

TEST(ARPRunnerLab, DISABLED_ReportsEveryAnsweringHostOfA24) {
    ASSERT_TRUE(korvel::test::insideLab());
    ASSERT_TRUE(tableHas(ARPLabPlan::outsideV4));
    ASSERT_TRUE(tableHas(ARPLabPlan::outside24V4));
    // Host bits and blanks around the text are allowed.
    auto entries = reported(runToEnd(arpRequest(" 198.18.16.77/24\t")));
    EXPECT_EQ(describeEntries(entries), expected(ARPLabPlan::network24));
}

TEST(ARPRunnerLab, DISABLED_ReportsHostsWhoseEntriesTheKernelDroppedDuringTheSweep) {
    ASSERT_TRUE(korvel::test::insideLab());
    // No entry may be left from earlier runs: a host answers through an existing entry without
    // the kernel announcing anything, and the flusher's deletions are announced as failed, so such
    // an entry would vanish unseen whenever the sweep reached it before the flusher's first round.
    // (The kernel's own garbage collection announces a deleted entry with its last state.)
    ASSERT_EQ(korvel::test::runProgram({"ip", "-4", "neigh", "flush", "dev", "eth0"}).exitCode, 0);
    std::vector<AgentEvent> events;
    {
        NeighbourFlusher flusher;
        events = runToEnd(arpRequest(ARPLabPlan::network24));
        ASSERT_GT(flusher.rounds(), 0);
    }
    EXPECT_EQ(describeEntries(reported(events)), expected(ARPLabPlan::network24));
}

std::vector<AgentEvent> errorEvent(const std::string& id, const std::string& message) {
    return {{.id = id, .event = AgentEvent::Kind::error, .message = message}};
}

TEST(ARPRunnerLab, DISABLED_AnswersArpRequestsOverTLSFromAnotherLabHost) {
    ASSERT_TRUE(korvel::test::insideLab());
    const char* clientHost = std::getenv(kClientHostVariable);
    ASSERT_TRUE(clientHost);
    ASSERT_TRUE(tableHas(ARPLabPlan::outsideV4));
    ASSERT_TRUE(tableHas(ARPLabPlan::outside24V4));

    LabAgent agent;
    ASSERT_TRUE(korvel::test::waitUntil([&] { return *agent.port != 0; }));
    LabClient client(clientHost, ARPLabPlan::agentV4, agent.code, *agent.port);

    EXPECT_EQ(
        describeEntries(reported(client.ask(arpRequest(ARPLabPlan::network24, "r24")), "r24")),
        expected(ARPLabPlan::network24));
    EXPECT_EQ(
        describeEntries(reported(client.ask(arpRequest(ARPLabPlan::network20, "r20")), "r20")),
        expected(ARPLabPlan::network20));

    EXPECT_EQ(client.ask(arpRequest("198.18.0.0/19", "e1")),
              errorEvent("e1", "Das Netz ist zu groß (höchstens /20)."));
    EXPECT_EQ(client.ask(arpRequest("198.18.16.1", "e2")), errorEvent("e2", "Ungültiges Netz."));
    EXPECT_EQ(client.ask(arpRequest("198.18.16.0/24\n", "e3")),
              errorEvent("e3", "Ungültiges Netz."));
}

void expectInnerPasses(const korvel::test::ProgramResult& inner) {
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
          "ARPRunnerLab.DISABLED_ReportsHostsWhoseEntriesTheKernelDroppedDuringTheSweep"}) {
        SCOPED_TRACE(inner);
        expectInnerPasses(korvel::test::runTestInNamespace(lab.agent, inner));
    }
    // The entries outside the requested networks again, in case the sweeps pushed them out.
    lab.pingOutsideAddresses();
    SCOPED_TRACE("over TLS");
    expectInnerPasses(korvel::test::runTestInNamespace(
        lab.agent, "ARPRunnerLab.DISABLED_AnswersArpRequestsOverTLSFromAnotherLabHost",
        {{kClientHostVariable, lab.hosts.front()}}));
}

}  // namespace
