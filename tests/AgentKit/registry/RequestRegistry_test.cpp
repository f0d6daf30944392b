// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/registry/RequestRegistry.h"
#include "AgentKit/arp/ARPRunner.h"
#include "AgentKit/mtu/MTURequestRunner.h"
#include "AgentKit/neighbours/NeighboursRunner.h"
#include "AgentKit/ping/PingRequestRunner.h"
#include "AgentKit/registry/AgentRequests.h"
#include "AgentKit/scan/ScanRequestRunner.h"
#include "AgentKit/trace/TracerouteRunner.h"
#include "AgentKit/watch/WatchRunner.h"
#include "support/SharedRuntime.h"
#include "support/fakes/TestRequests.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace korvel;
using Command = AgentRequest::Command;

namespace {

// Gives a new runner at each call, with a stream that has already ended. The tests here look only
// at a runner's identity and registration and do not open the stream.
std::shared_ptr<MeasurementRunner> finishing() {
    return std::make_shared<test::OpeningRunner>(
        TracerouteRunner::statusTarget,
        [](const AgentRequest&) { return platform::EventStream<AgentEvent>::finished(); });
}

TEST(RequestRegistry, FindsEachRunnerUnderItsCommandAndNothingElse) {
    auto trace = finishing();
    auto arp = finishing();
    RequestRegistry requests;
    // add returns the registry, so calls can be chained. The local pointers keep both runners
    // alive for the comparison with the plain pointers that find returns.
    requests.add(Command::trace, trace).add(Command::arp, arp);
    EXPECT_EQ(requests.find(Command::trace), trace.get());
    EXPECT_EQ(requests.find(Command::arp), arp.get());
    EXPECT_EQ(requests.find(Command::hello), nullptr);
    EXPECT_EQ(requests.find(Command::cancel), nullptr);
    // An empty registry answers with null rather than throwing, so a caller has to check the
    // result before using it.
    EXPECT_EQ(RequestRegistry().find(Command::trace), nullptr);
}

// hello and cancel are refused although nothing is registered under them, because the session
// answers these itself. A second trace runner is refused rather than replacing the first.
TEST(RequestRegistry, RefusesTheSessionsOwnCommandsADuplicateAndNoRunner) {
    RequestRegistry requests;
    requests.add(Command::trace, finishing());
    EXPECT_THROW(requests.add(Command::hello, finishing()), std::logic_error);
    EXPECT_THROW(requests.add(Command::cancel, finishing()), std::logic_error);
    EXPECT_THROW(requests.add(Command::trace, finishing()), std::logic_error);
    EXPECT_THROW(requests.add(Command::arp, nullptr), std::logic_error);
    // The refused null runner must not leave an entry behind: arp still counts as not registered.
    EXPECT_EQ(requests.find(Command::arp), nullptr);
}

TEST(RequestRegistry, TheAgentRunsEachKindWithItsOwnRunner) {
    auto requests = agentRequests(test::sharedRuntime());
    // The cast gives null both for a missing runner and for one of another type, so one check per
    // command covers a forgotten registration as well as two that were swapped.
    EXPECT_NE(dynamic_cast<TracerouteRunner*>(requests.find(Command::trace)), nullptr);
    EXPECT_NE(dynamic_cast<ARPRunner*>(requests.find(Command::arp)), nullptr);
    EXPECT_NE(dynamic_cast<PingRequestRunner*>(requests.find(Command::ping)), nullptr);
    EXPECT_NE(dynamic_cast<MTURequestRunner*>(requests.find(Command::mtu)), nullptr);
    EXPECT_NE(dynamic_cast<ScanRequestRunner*>(requests.find(Command::scan)), nullptr);
    EXPECT_NE(dynamic_cast<NeighboursRunner*>(requests.find(Command::neighbours)), nullptr);
    EXPECT_NE(dynamic_cast<WatchRunner*>(requests.find(Command::watch)), nullptr);
    EXPECT_EQ(requests.find(Command::hello), nullptr);
    EXPECT_EQ(requests.find(Command::cancel), nullptr);
}

// What the window promises without the owner's consent: traceroute and the ARP table, nothing
// more. Every other kind the agent runs needs the toolkit switch.
TEST(RequestRegistry, OnlyTraceAndArpAreServedWithoutTheToolkit) {
    // false stands for the toolkit switch being off, true for on. The lists are compared with
    // their order, so a new kind has to be added here at its place in the protocol's table.
    auto requests = agentRequests(test::sharedRuntime());
    EXPECT_EQ(requests.served(false), (std::vector<std::string>{"trace", "arp"}));
    EXPECT_EQ(requests.served(true), (std::vector<std::string>{"trace", "arp", "ping", "mtu",
                                                               "scan", "neighbours", "watch"}));
    EXPECT_FALSE(requests.needsToolkit(Command::trace));
    EXPECT_FALSE(requests.needsToolkit(Command::arp));
    // needsToolkit must agree with the two lists above: these five appear only in the list for
    // true. The command's text is added to a failure, as the loop shares one expectation.
    for (auto command :
         {Command::ping, Command::mtu, Command::scan, Command::neighbours, Command::watch}) {
        EXPECT_TRUE(requests.needsToolkit(command)) << rawText(command);
    }
}

// Registered as scan, arp, trace, but listed as trace, arp, scan.
TEST(RequestRegistry, ServedKindsFollowTheProtocolTableNotTheRegistrationOrder) {
    RequestRegistry requests;
    // Access belongs to the registration and not to the command: trace needs the toolkit here,
    // though the agent's own registry serves it without. arp is added without an access argument
    // and is therefore open.
    requests.add(Command::scan, finishing(), RequestAccess::toolkit)
        .add(Command::arp, finishing())
        .add(Command::trace, finishing(), RequestAccess::toolkit);
    EXPECT_EQ(requests.served(true), (std::vector<std::string>{"trace", "arp", "scan"}));
    EXPECT_EQ(requests.served(false), (std::vector<std::string>{"arp"}));
    // false does not mean that a command is served. A caller has to ask find as well to tell an
    // open command from an unknown one.
    EXPECT_FALSE(requests.needsToolkit(Command::ping));  // not registered at all
    EXPECT_EQ(RequestRegistry().served(true), std::vector<std::string>{});
}

}  // namespace
