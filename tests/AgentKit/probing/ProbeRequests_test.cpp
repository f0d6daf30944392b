// SPDX-License-Identifier: Apache-2.0
// The ping, mtu and scan runs with real probes on loopback: what they send, and every field they
// refuse with its German text.
#include "AgentKit/mtu/MTURequestRunner.h"
#include "AgentKit/ping/PingRequestRunner.h"
#include "AgentKit/scan/ScanRequestRunner.h"
#include "ProbeKit/ports/PortPreset.h"
#include "support/EventCollector.h"
#include "support/SharedRuntime.h"
#include "support/fakes/LoopbackServices.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace korvel {
namespace {

using Command = AgentRequest::Command;
using Kind = AgentEvent::Kind;

// Sends requests to the ping, MTU and scan runners and judges each by the complete list of events
// it answers with. runToEnd blocks until a run's stream has ended, and kinds reduces the result to
// its order of events. Limits are approached from both sides: values just outside go through a
// runner and must yield a single error, while values exactly on a limit go to PingRun::check and
// ScanRun::check, so no hundred pings or ten thousand ports have to be run. The runners share one
// runtime.
std::vector<AgentEvent> runToEnd(MeasurementRunner& runner, const AgentRequest& request) {
    test::EventCollector<AgentEvent> events(runner.run(request));
    // An EXPECT, because ASSERT macros return without a value and cannot be used in a function
    // that returns one. If the wait fails, the events gathered so far are still handed back and
    // the caller's own checks report what is missing.
    EXPECT_TRUE(events.waitForEnd());
    return events.values();
}

// Comparing the kinds as one vector fixes both their order and their number, which the tests rely
// on before they index into the events.
std::vector<Kind> kinds(const std::vector<AgentEvent>& events) {
    std::vector<Kind> result;
    for (const auto& event : events) result.push_back(event.event);
    return result;
}

// One row of the refusal table. The name labels a failure, and the message is compared as a whole,
// so a changed wording fails too. Each request needs the id "1", because the expected error event
// is built with that id.
struct Refusal {
    const char* name;
    AgentRequest request;
    const char* message;
};

TEST(ProbeRequests, EachFieldOutOfRangeIsRefusedWithItsGermanTextAndNothingIsProbed) {
    const char* count = "Die Anzahl der Pings muss zwischen 1 und 100 liegen.";
    const char* interval =
        "Der Abstand zwischen zwei Pings muss zwischen 0,2 und 60 Sekunden liegen.";
    const char* timeout = "Die Wartezeit muss zwischen 0,01 und 5 Sekunden liegen.";
    const char* host = "Ungültiges Ziel.";
    // A row breaks one field and leaves the rest valid or unset, so the message can be traced to
    // that field. Values lie one step beyond a limit where the field is a whole number: "1-10001"
    // includes both ends and so names 10,001 ports, one too many.
    const Refusal cases[] = {
        {"ping without host", {.id = "1", .cmd = Command::ping}, host},
        {"ping to a command line", {.id = "1", .cmd = Command::ping, .host = "-c 5 x"}, host},
        {"count 0", {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .count = 0}, count},
        {"count 101", {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .count = 101}, count},
        {"interval 0.19",
         {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .interval = 0.19},
         interval},
        {"interval 61",
         {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .interval = 61},
         interval},
        {"size -1",
         {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .size = -1},
         "Die Nutzlast eines Pings muss zwischen 0 und 65507 Byte liegen."},
        {"size 65508",
         {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .size = 65508},
         "Die Nutzlast eines Pings muss zwischen 0 und 65507 Byte liegen."},
        {"ttl 0",
         {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .ttl = 0},
         "Die TTL muss zwischen 1 und 255 liegen."},
        {"ttl 256",
         {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .ttl = 256},
         "Die TTL muss zwischen 1 und 255 liegen."},
        {"ping timeout 5.01",
         {.id = "1", .cmd = Command::ping, .host = "127.0.0.1", .timeout = 5.01},
         timeout},
        {"mtu without host", {.id = "1", .cmd = Command::mtu}, host},
        {"maximum 67",
         {.id = "1", .cmd = Command::mtu, .host = "127.0.0.1", .maximum = 67},
         "Die größte Paketgröße muss zwischen 68 und 65535 Byte liegen."},
        {"maximum 65536",
         {.id = "1", .cmd = Command::mtu, .host = "127.0.0.1", .maximum = 65536},
         "Die größte Paketgröße muss zwischen 68 und 65535 Byte liegen."},
        {"scan without host", {.id = "1", .cmd = Command::scan}, host},
        {"10,001 ports",
         {.id = "1", .cmd = Command::scan, .host = "127.0.0.1", .ports = "1-10001"},
         "Keine gültige Portliste und kein bekannter Portsatz (höchstens 10000 Ports)."},
        {"an unknown preset",
         {.id = "1", .cmd = Command::scan, .host = "127.0.0.1", .ports = "everything"},
         "Keine gültige Portliste und kein bekannter Portsatz (höchstens 10000 Ports)."},
        {"concurrency 257",
         {.id = "1", .cmd = Command::scan, .host = "127.0.0.1", .concurrency = 257},
         "Die Zahl gleichzeitiger Verbindungsversuche muss zwischen 1 und 256 liegen."},
        {"concurrency 0",
         {.id = "1", .cmd = Command::scan, .host = "127.0.0.1", .concurrency = 0},
         "Die Zahl gleichzeitiger Verbindungsversuche muss zwischen 1 und 256 liegen."},
        {"scan timeout 6",
         {.id = "1", .cmd = Command::scan, .host = "127.0.0.1", .timeout = 6},
         timeout},
        {"scan timeout 0",
         {.id = "1", .cmd = Command::scan, .host = "127.0.0.1", .timeout = 0},
         timeout},
    };
    // The runners are built once and reused for the whole table, so a refusal must also leave its
    // runner able to answer the next request.
    auto& runtime = test::sharedRuntime();
    PingRequestRunner ping(runtime);
    MTURequestRunner mtu(runtime);
    ScanRequestRunner scan(runtime);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The casts give the branches one common type. References to three different runner
        // classes have none, and the conditional would not compile. The last branch takes whatever
        // is neither ping nor mtu, so a row with a further command needs a branch of its own.
        MeasurementRunner& runner =
            c.request.cmd == Command::ping  ? static_cast<MeasurementRunner&>(ping)
            : c.request.cmd == Command::mtu ? static_cast<MeasurementRunner&>(mtu)
                                            : static_cast<MeasurementRunner&>(scan);
        auto events = runToEnd(runner, c.request);
        // Exactly one event means that neither a target before the error nor a done after it was
        // sent. As an ASSERT it also protects the access to events[0], at the price of skipping
        // the remaining rows.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0], AgentEvent::error("1", c.message));
    }
}

TEST(ProbeRequests, TheLimitsThemselvesAreAccepted) {
    // The two ping checks together put each of the five numeric fields on both of its limits; the
    // interval runs opposite to the others, starting at its lower one. The size of 65507 is the
    // largest IPv4 packet, 65535 bytes, less 20 for the IP header and 8 for the ICMP header.
    AgentRequest ping{.id = "p",
                      .cmd = Command::ping,
                      .host = "127.0.0.1",
                      .count = 100,
                      .interval = 0.2,
                      .size = 65507,
                      .ttl = 255,
                      .timeout = 5};
    EXPECT_TRUE(PingRun::check(ping).hasValue());
    ping.count = 1;
    ping.interval = 60;
    ping.size = 0;
    ping.ttl = 1;
    ping.timeout = 0.01;
    EXPECT_TRUE(PingRun::check(ping).hasValue());
    AgentRequest scan{.id = "s",
                      .cmd = Command::scan,
                      .host = "127.0.0.1",
                      .timeout = 5,
                      .ports = "1-10000",
                      .concurrency = 256};
    auto checked = ScanRun::check(scan);
    ASSERT_TRUE(checked.hasValue());
    // Both ends of the range count, so "1-10000" gives 10000 ports, exactly the permitted maximum.
    EXPECT_EQ(checked->ports.size(), 10000u);
    scan.ports = "web";
    checked = ScanRun::check(scan);
    ASSERT_TRUE(checked.hasValue());
    // The same field also takes the name of a preset. The expectation comes from PortPresets
    // itself, so editing the preset's list does not break this test.
    EXPECT_EQ(checked->ports, PortPresets::ports(PortPreset::web));
}

TEST(ProbeRequests, APingOfLoopbackSendsOneSamplePerProbeThenItsFigures) {
    PingRequestRunner runner(test::sharedRuntime());
    // With the shortest permitted interval, three probes are sent over about 0.4 seconds, which
    // keeps the test quick.
    auto events = runToEnd(runner, {.id = "p",
                                    .cmd = Command::ping,
                                    .host = "127.0.0.1",
                                    .count = 3,
                                    .interval = 0.2,
                                    .ttl = 9});
    // Has to stop the test on a mismatch, because the code below indexes events 0 to 4 and
    // dereferences the samples at 1 to 3.
    ASSERT_EQ(kinds(events), (std::vector<Kind>{Kind::target, Kind::sample, Kind::sample,
                                                Kind::sample, Kind::summary, Kind::done}));
    EXPECT_EQ(events[0].address, "127.0.0.1");
    std::vector<std::int64_t> sequences;
    for (int i = 1; i <= 3; ++i) {
        const auto& sample = *events[i].sample;
        EXPECT_EQ(sample.outcome, "echoReply");
        EXPECT_EQ(sample.from, "127.0.0.1");
        EXPECT_TRUE(sample.ttl);  // IPv4 replies carry theirs
        ASSERT_TRUE(sample.rtt);
        // A loopback reply can be too quick to promise more than a time that is not negative.
        EXPECT_GE(*sample.rtt, 0);
        sequences.push_back(sample.seq);
    }
    // Samples may be reported in another order than their probes were sent; what counts is that 1,
    // 2 and 3 each appear once.
    std::sort(sequences.begin(), sequences.end());
    EXPECT_EQ(sequences, (std::vector<std::int64_t>{1, 2, 3}));
    const auto& summary = events[4];
    EXPECT_EQ(summary.host, "127.0.0.1");
    EXPECT_EQ(summary.address, "127.0.0.1");
    ASSERT_TRUE(summary.statistics);
    EXPECT_EQ(summary.statistics->sent, 3);
    EXPECT_EQ(summary.statistics->received, 3);
    EXPECT_EQ(summary.statistics->loss, 0);
    EXPECT_TRUE(summary.statistics->min && summary.statistics->avg && summary.statistics->max);
    for (const auto& event : events) EXPECT_EQ(event.id, "p");
}

TEST(ProbeRequests, AScanListsOpenPortsWithBannersAndCountsTheRest) {
    test::LoopbackService open("SSH-2.0-Korvel_test\r\n");
    test::ClosedPort closed;
    // Both port numbers are known only at run time, so the list is put together here, for example
    // "40001,40002".
    auto ports = std::to_string(open.port()) + "," + std::to_string(closed.port());
    ScanRequestRunner runner(test::sharedRuntime());
    // The same two ports are scanned twice by one runner. Without the flag the closed port is
    // merely counted; with it the port gets a record of its own.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all ? "all" : "open only");
        auto events = runToEnd(runner, {.id = "s",
                                        .cmd = Command::scan,
                                        .host = "127.0.0.1",
                                        .timeout = 2,
                                        .ports = ports,
                                        .all = all});
        // Only the first and last events have a fixed place. The loop below picks the port and
        // summary records out of whatever lies between, so other events there do no harm.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events.front().event, Kind::target);
        EXPECT_EQ(events.front().address, "127.0.0.1");
        EXPECT_EQ(events.back().event, Kind::done);
        std::vector<PortRecord> listed;
        std::optional<ScanSummaryRecord> summary;
        for (const auto& event : events) {
            if (event.port) listed.push_back(*event.port);
            if (event.scan) summary = event.scan;
        }
        ASSERT_EQ(listed.size(), all ? 2u : 1u);
        // Looked up by number, because the order in which ports are reported is not part of what
        // is checked.
        auto openRecord = std::find_if(listed.begin(), listed.end(),
                                       [&](const PortRecord& r) { return r.port == open.port(); });
        ASSERT_NE(openRecord, listed.end());
        EXPECT_EQ(openRecord->state, "open");
        // The service sends its banner with a carriage return and line feed; the record must hold
        // the text without them.
        EXPECT_EQ(openRecord->banner, "SSH-2.0-Korvel_test");
        EXPECT_TRUE(openRecord->ms);
        if (all) {
            auto closedRecord =
                std::find_if(listed.begin(), listed.end(),
                             [&](const PortRecord& r) { return r.port == closed.port(); });
            ASSERT_NE(closedRecord, listed.end());
            EXPECT_EQ(closedRecord->state, "refused");
            // A refused port carries no time, unlike the open one above.
            EXPECT_FALSE(closedRecord->ms);
        }
        ASSERT_TRUE(summary);
        // The counts must be the same in both passes: the flag changes what is listed, not what is
        // tried.
        EXPECT_EQ(summary->ports, 2);
        EXPECT_EQ(summary->open, 1);
        EXPECT_EQ(summary->closed, 1);
        EXPECT_EQ(summary->filtered, 0);
    }
}

TEST(ProbeRequests, AnMTUSearchOfLoopbackEndsAtTheMaximumItWasGiven) {
    MTURequestRunner runner(test::sharedRuntime());
    auto events =
        runToEnd(runner, {.id = "m", .cmd = Command::mtu, .host = "127.0.0.1", .maximum = 1400});
    // One step is enough because the search tries the given maximum first. Loopback carries 1400
    // bytes, so nothing is left to narrow down.
    ASSERT_EQ(kinds(events),
              (std::vector<Kind>{Kind::target, Kind::step, Kind::result, Kind::done}));
    EXPECT_EQ(events[1].step, (MTUStepRecord{1400, true}));
    // The values are the size found, the overhead and the maximum asked for. The overhead of 28 is
    // 20 bytes of IPv4 header plus 8 of ICMP.
    EXPECT_EQ(events[2].pathMTU, (PathMTURecord{1400, 28, 1400}));
}

TEST(ProbeRequests, AnUnresolvableHostEndsWithTheResolversText) {
    PingRequestRunner runner(test::sharedRuntime());
    // .invalid never resolves (RFC 6761); the resolver answers from its own rules.
    auto events = runToEnd(runner, {.id = "p", .cmd = Command::ping, .host = "nowhere.invalid"});
    // No target event comes first, since there is no address to report.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, Kind::error);
    // rfind with position 0 can match only at the start, which makes this a test for the prefix.
    // The rest is the resolver's own wording and differs between systems.
    EXPECT_EQ(events[0].message->rfind("Name konnte nicht aufgelöst werden", 0), 0u)
        << *events[0].message;
}

}  // namespace
}  // namespace korvel
