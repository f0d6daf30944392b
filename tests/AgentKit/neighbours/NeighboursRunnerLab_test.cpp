// SPDX-License-Identifier: Apache-2.0
// The neighbours request in the IPv6 lab LAN (support/labs/IPv6Lab.h): the runner on its own and
// behind the agent's TLS-PSK server, asked by a client on another host of the LAN. The inner
// tests run inside the agent's namespace; the outer test builds the lab and starts them.
#include "AgentKit/neighbours/NeighboursRunner.h"
#include "support/EventCollector.h"
#include "support/Processes.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/labs/IPv6Lab.h"
#include "support/labs/LabAgent.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using korvel::AgentEvent;
using korvel::AgentRequest;
using korvel::ARPRecord;
using korvel::NeighboursRunner;
using korvel::test::LabAgent;
using korvel::test::LabClient;
namespace IPv6LabPlan = korvel::test::IPv6LabPlan;

namespace {

constexpr const char* kClientHostVariable = "KORVEL_NEIGHBOURS_CLIENT_HOST";

AgentRequest neighboursRequest(std::optional<std::string> interface, std::string id = "n1") {
    AgentRequest request{.id = std::move(id), .cmd = AgentRequest::Command::neighbours};
    request.interface = std::move(interface);
    return request;
}

// What the agent must answer: the lab's neighbours on its one link, then done.
std::vector<AgentEvent> expectedEvents(const std::string& id) {
    std::vector<ARPRecord> entries;
    for (const auto& n : IPv6LabPlan::expectedNeighbours()) {
        entries.push_back({n.address.description(), n.mac, n.interface, n.answered});
    }
    return {AgentEvent{.id = id, .event = AgentEvent::Kind::neighbours, .entries = entries},
            AgentEvent::done(id)};
}

std::string describe(const std::vector<AgentEvent>& events) {
    std::string text;
    for (const auto& event : events) {
        text += std::string(rawText(event.event)) + " " + event.id + " " +
                event.message.value_or("") + "\n";
        for (const auto& entry : event.entries.value_or(std::vector<ARPRecord>{})) {
            text += "  " + entry.ip + " " + entry.mac + " " + entry.interface.value_or("-") + " " +
                    (entry.responds.value_or(false) ? "answered" : "table") + "\n";
        }
    }
    return text;
}

void flushIPv6Neighbours() {
    ASSERT_EQ(korvel::test::runProgram({"ip", "-6", "neigh", "flush", "dev", "eth0"}).exitCode, 0);
}

// ICMPv6 sockets of this namespace (ping and raw), from the kernel's socket lists.
int icmp6SocketCount() {
    int count = 0;
    for (const char* path : {"/proc/net/icmp6", "/proc/net/raw6"}) {
        std::ifstream list(path);
        std::string line;
        std::getline(list, line);  // header
        while (std::getline(list, line)) ++count;
    }
    return count;
}

TEST(NeighboursRunnerLab, DISABLED_ReportsEveryHostOfTheSegmentWithItsMAC) {
    ASSERT_TRUE(korvel::test::insideLab());
    NeighboursRunner runner(korvel::test::sharedRuntime());
    // Every LAN link (the lab's one), and the interface named; each from an empty table.
    for (const auto& interface :
         {std::optional<std::string>(), std::optional<std::string>("eth0")}) {
        SCOPED_TRACE(interface.value_or("all links"));
        flushIPv6Neighbours();
        korvel::test::EventCollector<AgentEvent> events(runner.run(neighboursRequest(interface)));
        ASSERT_TRUE(events.waitForEnd(std::chrono::seconds(30)));
        EXPECT_EQ(describe(events.values()), describe(expectedEvents("n1")));
    }
}

TEST(NeighboursRunnerLab, DISABLED_CancellingDuringTheWaitClosesItsSocketsSilently) {
    ASSERT_TRUE(korvel::test::insideLab());
    ASSERT_EQ(icmp6SocketCount(), 0);
    NeighboursRunner runner(korvel::test::sharedRuntime());
    korvel::test::EventCollector<AgentEvent> events(runner.run(neighboursRequest("eth0")));
    // One socket per own address of the link (link-local and global) while the answers come.
    ASSERT_TRUE(korvel::test::waitUntil([] { return icmp6SocketCount() == 2; }));
    events.cancel();
    EXPECT_TRUE(events.waitForEnd());
    EXPECT_TRUE(korvel::test::waitUntil([] { return icmp6SocketCount() == 0; }))
        << "the sockets were not closed on cancellation";
    EXPECT_TRUE(events.values().empty()) << describe(events.values());
}

TEST(NeighboursRunnerLab, DISABLED_AnswersOverTLSFromAnotherLabHost) {
    ASSERT_TRUE(korvel::test::insideLab());
    const char* clientHost = std::getenv(kClientHostVariable);
    ASSERT_TRUE(clientHost);
    LabAgent agent;
    ASSERT_TRUE(korvel::test::waitUntil([&] { return *agent.port != 0; }));
    LabClient client(clientHost, std::string("[") + IPv6LabPlan::agentV6 + "]", agent.code,
                     *agent.port);

    flushIPv6Neighbours();
    EXPECT_EQ(describe(client.ask(neighboursRequest(std::nullopt, "r1"))),
              describe(expectedEvents("r1")));
    EXPECT_EQ(client.ask(neighboursRequest("korvel-none0", "e1")),
              (std::vector<AgentEvent>{AgentEvent::error("e1", "Unbekannte Schnittstelle.")}));

    // Cancelled during its wait: nothing at all for it, and the next request is served. A
    // request while that one runs gets the busy error, and the running one goes on.
    client.send(neighboursRequest("eth0", "c1"));
    client.send(AgentRequest{.id = "c1", .cmd = AgentRequest::Command::cancel});
    client.send(neighboursRequest("eth0", "r2"));
    EXPECT_EQ(client.ask(neighboursRequest("eth0", "b1")),
              (std::vector<AgentEvent>{
                  AgentEvent::error("b1", "Der Agent führt gerade eine andere Messung aus.")}));
    EXPECT_EQ(describe(client.awaitEnd("r2")), describe(expectedEvents("r2")));
    EXPECT_TRUE(client.eventsOf("c1").empty()) << describe(client.eventsOf("c1"));
}

void expectInnerPasses(const korvel::test::ProgramResult& inner) {
    EXPECT_EQ(inner.exitCode, 0) << inner.output;
    EXPECT_NE(inner.output.find("[  PASSED  ] 1 test"), std::string::npos) << inner.output;
}

TEST(NeighboursRunnerLab, FindsTheIPv6HostsOfTheLabSegment) {
    if (!korvel::test::isRoot()) GTEST_SKIP() << "needs root to create network namespaces";
    korvel::test::IPv6Lab lab;
    lab.lab.allowPingSockets(lab.agent);
    for (const char* inner :
         {"NeighboursRunnerLab.DISABLED_ReportsEveryHostOfTheSegmentWithItsMAC",
          "NeighboursRunnerLab.DISABLED_CancellingDuringTheWaitClosesItsSocketsSilently"}) {
        SCOPED_TRACE(inner);
        expectInnerPasses(korvel::test::runTestInNamespace(lab.agent, inner));
    }
    SCOPED_TRACE("over TLS");
    expectInnerPasses(korvel::test::runTestInNamespace(
        lab.agent, "NeighboursRunnerLab.DISABLED_AnswersOverTLSFromAnotherLabHost",
        {{kClientHostVariable, lab.hosts.front()}}));
}

}  // namespace
