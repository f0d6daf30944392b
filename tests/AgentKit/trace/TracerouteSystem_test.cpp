// SPDX-License-Identifier: Apache-2.0
// The runner with the real traceroute: on loopback, and in a namespace lab of client, router
// and target where every probe stays inside the lab.
#include "AgentKit/trace/TracerouteRunner.h"

#include "Common/text/UnicodeText.h"
#include "support/EventCollector.h"
#include "support/Processes.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"
#include "support/TraceEvents.h"
#include "support/Wait.h"
#include "support/labs/NetLab.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>

namespace {

using namespace korvel;
using namespace korvel::test;
using Kind = AgentEvent::Kind;

// The router drops everything for 198.18.5.0/24 without a word (a blackhole route).
constexpr const char* kSilentV4 = "198.18.5.1";

// The fixed id "trace-1" is what the loopback test expects to find again on each event of the run.
AgentRequest traceRequest(const std::string& host, TraceMode mode) {
    AgentRequest request;
    request.id = "trace-1";
    request.cmd = AgentRequest::Command::trace;
    request.host = host;
    request.mode = mode;
    return request;
}

// Runs one request to its end and returns the collected events. If the end does not come within
// 120 seconds, EXPECT_TRUE records a failure but does not return, so callers can get an incomplete
// list and check that it is not empty before they use back().
std::vector<AgentEvent> runToEnd(const AgentRequest& request) {
    TracerouteRunner runner(korvel::test::sharedRuntime());
    EventCollector<AgentEvent> collector(runner.run(request));
    EXPECT_TRUE(collector.waitForEnd(std::chrono::seconds(120))) << describe(collector.values());
    return collector.values();
}

// Looks only at child processes of the test itself. The tests use it to get the pid of a running
// trace and to show that none is left over.
std::vector<pid_t> tracerouteChildren() {
    std::vector<pid_t> pids;
    for (const auto& child : childProcesses()) {
        // rfind with start position 0 can match only at index 0, which makes this a prefix test:
        // "traceroute6" counts, "mytraceroute" does not.
        if (child.name.rfind("traceroute", 0) == 0) pids.push_back(child.pid);
    }
    return pids;
}

// The hops as TTL and the addresses that answered, e.g. "1 198.18.1.1".
std::vector<std::string> hopAddresses(const std::vector<AgentEvent>& events) {
    std::vector<std::string> hops;
    for (const auto& event : events) {
        // Events of other kinds are passed over, so the result has one entry per hop event, in
        // order of arrival.
        if (event.event != Kind::hop || !event.hop) continue;
        std::string text = std::to_string(event.hop->ttl);
        // A hop without an address stays as its bare TTL, for example "2", so a silent hop remains
        // visible in a comparison.
        for (const auto& address : event.hop->distinctAddresses()) text += " " + address;
        hops.push_back(text);
    }
    return hops;
}

// Takes the list by value: the sort works on a copy and the caller's order is untouched.
std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// ICMP probes need raw sockets (root) or ping sockets allowed for our group.
bool canUseICMP() {
    if (isRoot()) return true;
    // A trial trace decides: one probe (-q 1) to one hop (-m 1) with a wait of one second (-w 1)
    // keeps it short, and -I selects ICMP. A non-zero exit status counts as not allowed.
    auto result = runProgram(
        {"/usr/sbin/traceroute", "-n", "-q", "1", "-w", "1", "-m", "1", "-I", "127.0.0.1"});
    return result.exitCode == 0;
}

TEST(TracerouteSystem, TheInstalledTracerouteIsUsable) {
    EXPECT_TRUE(TracerouteRunner::isAvailable())
        << "install the Debian package traceroute (scripts/install-deps)";
}

TEST(TracerouteSystem, TracesLoopbackInBothFamiliesAndModes) {
    // UDP is tested in every run. ICMP joins only where the trial succeeds, so an account without
    // the rights covers two cases instead of four and does not fail.
    std::vector<TraceMode> modes = {TraceMode::udp};
    if (canUseICMP()) modes.push_back(TraceMode::icmp);
    for (auto mode : modes) {
        for (std::string host : {"127.0.0.1", "::1"}) {
            SCOPED_TRACE(host + (mode == TraceMode::icmp ? " icmp" : " udp"));
            auto events = runToEnd(traceRequest(host, mode));
            ASSERT_FALSE(events.empty());
            EXPECT_EQ(described(events, Kind::target),
                      std::vector<std::string>{"target " + host + " " + host})
                << describe(events);
            // Loopback has no router in between, so the target itself answers at TTL 1 and is the
            // only hop.
            EXPECT_EQ(hopAddresses(events), std::vector<std::string>{"1 " + host})
                << describe(events);
            EXPECT_EQ(describe(events.back()), "done");
            for (const auto& event : events) EXPECT_EQ(event.id, "trace-1");
        }
    }
    EXPECT_TRUE(tracerouteChildren().empty());
}

// ---- The lab -------------------------------------------------------------------------------

constexpr const char* kLabHosts =
    "198.18.1.1 router.lab\n"
    "198.18.2.2 target.lab\n"
    "2001:2:0:1::1 router6.lab\n"
    "2001:2:0:2::2 target6.lab\n";

// The exit code alone would not do: GoogleTest also exits with 0 when the test was skipped. The
// summary line shows that one test really ran and passed in the inner process.
void expectPassedInside(const ProgramResult& result) {
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;
}

// Builds the lab once and starts the inner test four times in the client's namespace, for two
// families times two modes. The inner test runs in another process, so the choice travels in
// environment variables.
TEST(TracerouteSystem, TwoHopTracesInTheLabGiveHopsAndNamesInEveryFamilyAndMode) {
    if (!isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    RoutedLab lab;
    lab.lab.setHosts(lab.client, kLabHosts);
    for (const char* family : {"4", "6"}) {
        for (const char* mode : {"icmp", "udp"}) {
            SCOPED_TRACE(std::string("IPv") + family + " " + mode);
            expectPassedInside(
                runTestInNamespace(lab.client, "TracerouteSystem.DISABLED_InsideLabTwoHops",
                                   {{"TRACE_FAMILY", family}, {"TRACE_MODE", mode}}));
        }
    }
}

// The DISABLED_ prefix keeps GoogleTest from running this in a normal run; the test above starts
// it by name. The two names must stay in step.
TEST(TracerouteSystem, DISABLED_InsideLabTwoHops) {
    // Stops a run outside the lab, for instance with disabled tests switched on, before the
    // environment variables are read.
    ASSERT_TRUE(insideLab());
    const bool v6 = std::string(std::getenv("TRACE_FAMILY")) == "6";
    const auto mode =
        std::string(std::getenv("TRACE_MODE")) == "udp" ? TraceMode::udp : TraceMode::icmp;
    const std::string router = v6 ? RoutedLab::routerLanV6 : RoutedLab::routerLanV4;
    const std::string target = v6 ? RoutedLab::targetV6 : RoutedLab::targetV4;
    // The names of the two families differ only here: "router" plus "6.lab" gives router6.lab,
    // "router" plus ".lab" gives router.lab.
    const std::string suffix = v6 ? "6.lab" : ".lab";

    auto events = runToEnd(traceRequest(target, mode));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(described(events, Kind::target),
              std::vector<std::string>{"target " + target + " " + target});
    EXPECT_EQ(hopAddresses(events), (std::vector<std::string>{"1 " + router, "2 " + target}))
        << describe(events);
    // Names are compared sorted because their order among themselves is not part of the check,
    // while the hops above must come in TTL order.
    EXPECT_EQ(
        sorted(described(events, Kind::name)),
        sorted({"name 1 " + router + " router" + suffix, "name 2 " + target + " target" + suffix}))
        << describe(events);
    EXPECT_EQ(describe(events.back()), "done");
    EXPECT_TRUE(tracerouteChildren().empty());
}

TEST(TracerouteSystem, CancellingATraceToASilentAddressEndsTheChildQuickly) {
    if (!isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    RoutedLab lab;
    // The route must exist before the inner test starts. Since nothing comes back from behind the
    // router, the trace is still waiting for answers when the inner test cancels it.
    lab.lab.ip(lab.router, {"route", "add", "blackhole", "198.18.5.0/24"});
    auto inside = runTestInNamespace(lab.client, "TracerouteSystem.DISABLED_InsideLabCancel");
    expectPassedInside(inside);
    // Copies the measured time from the inner output to the outer one. Without a newline after it,
    // the length becomes very large and substr stops at the end of the text.
    if (auto at = inside.output.find("traceroute child gone"); at != std::string::npos) {
        std::cout << inside.output.substr(at, inside.output.find('\n', at) - at) << "\n";
    }
}

TEST(TracerouteSystem, DISABLED_InsideLabCancel) {
    ASSERT_TRUE(insideLab());
    TracerouteRunner runner(korvel::test::sharedRuntime());
    EventCollector<AgentEvent> collector(runner.run(traceRequest(kSilentV4, TraceMode::icmp)));
    // The router answers the first hop at once; nobody answers behind it.
    ASSERT_TRUE(waitUntil([&] { return !described(collector.values(), Kind::hop).empty(); },
                          std::chrono::seconds(30)))
        << describe(collector.values());
    auto children = tracerouteChildren();
    // Exactly one child must be there: front() on an empty list would be undefined, and with two
    // it would be unclear which one to watch.
    ASSERT_EQ(children.size(), 1u);
    const pid_t child = children.front();

    // Taken before cancel(), so the measured time includes the call itself.
    const auto cancelled = std::chrono::steady_clock::now();
    collector.cancel();
    // Waits for the process to vanish, not just for the events to stop. The pid had to be noted
    // before the cancel for this.
    ASSERT_TRUE(waitUntil([&] { return !processExists(child); }, std::chrono::seconds(20)))
        << "traceroute " << child << " still there";
    const auto gone = std::chrono::steady_clock::now() - cancelled;
    // Dividing by 1000.0 keeps the fraction: 12345 microseconds are printed as 12.345 ms.
    std::cout << "traceroute child gone "
              << std::chrono::duration_cast<std::chrono::microseconds>(gone).count() / 1000.0
              << " ms after cancel\n";
    EXPECT_TRUE(collector.waitForEnd());
    // A cancelled trace closes its stream without a "done" event, which marks only a trace that
    // ran to its end.
    EXPECT_TRUE(described(collector.values(), Kind::done).empty());
    EXPECT_TRUE(tracerouteChildren().empty());
}

TEST(TracerouteSystem, AnUnknownHostGivesTraceroutesOwnMessage) {
    if (!isRoot()) GTEST_SKIP() << "needs root for a namespace without network";
    // A namespace with only loopback: the failed name lookup cannot leave the machine.
    NetLab lab;
    auto isolated = lab.addHost("nonet");
    expectPassedInside(runTestInNamespace(isolated, "TracerouteSystem.DISABLED_InsideUnknownHost"));
}

TEST(TracerouteSystem, DISABLED_InsideUnknownHost) {
    ASSERT_TRUE(insideLab());
    // The top-level domain .invalid is reserved and never resolves, so the lookup fails by
    // definition.
    const std::string host = "no-such-host.invalid";
    // What traceroute itself says (it prints nothing on standard output here).
    auto direct =
        runProgram({"/usr/sbin/traceroute", "-n", "-q", "3", "-w", "2", "-m", "30", "-I", host});
    // The direct call must fail and name the host first; otherwise its output would be no
    // yardstick for the comparison below.
    ASSERT_NE(direct.exitCode, 0) << direct.output;
    ASSERT_NE(direct.output.find(host), std::string::npos) << direct.output;

    auto events = runToEnd(traceRequest(host, TraceMode::icmp));
    // The whole event list must be this single error. Its text is taken from the direct call,
    // sanitized first and trimmed after, so the test does not depend on the wording of the
    // installed traceroute.
    EXPECT_EQ(describe(events),
              "error " +
                  std::string(UnicodeText::trimWhitespace(UnicodeText::sanitized(direct.output))) +
                  "\n");
    std::cout << describe(events);
}

}  // namespace
