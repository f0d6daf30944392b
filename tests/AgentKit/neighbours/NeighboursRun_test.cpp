// SPDX-License-Identifier: Apache-2.0
// The neighbours request without a lab: how the survey's entries become events, and the
// refusals of interfaces this machine cannot survey.
#include "AgentKit/neighbours/NeighboursReport.h"
#include "AgentKit/neighbours/NeighboursRunner.h"
#include "support/EventCollector.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using korvel::AgentEvent;
using korvel::AgentRequest;
using korvel::IPv6;
using korvel::IPv6Neighbour;
using korvel::NeighboursRunner;
namespace NeighboursRun = korvel::NeighboursRun;
namespace IPv6Survey = korvel::IPv6Survey;

namespace {

// Checks how survey results turn into neighbours events, how a report gathers them again, and how
// the runner refuses unusable interfaces. The first two tests are pure data: rec() builds the
// neighbours found, NeighboursRun::events() groups them by link, and describe() or
// NeighboursReport reads the outcome. The last one runs a real NeighboursRunner on the shared
// runtime and waits for its event stream to end. It depends on the machine only for having a
// loopback interface named lo.
IPv6Neighbour rec(const char* address, const char* interface, bool answered = true) {
    return {*IPv6::parse(address), "02:00:00:00:00:01", std::string(interface), answered};
}

// Each event as "kind: ip/interface/responds …".
std::string describe(const std::vector<AgentEvent>& events) {
    std::ostringstream out;
    for (const auto& event : events) {
        // An empty id prints as "?", so an event that lost its id differs visibly from the
        // expected "n".
        out << (event.id.empty() ? "?" : event.id) << ' ' << rawText(event.event) << ':';
        // Missing entries and an empty list print alike, so this text cannot tell them apart.
        for (const auto& entry : event.entries.value_or(std::vector<korvel::ARPRecord>{})) {
            out << ' ' << entry.ip << '/' << entry.interface.value_or("-") << '/'
                << (entry.responds.value_or(false) ? "yes" : "no");
        }
        if (event.message) out << ' ' << *event.message;
        out << '\n';
    }
    return out.str();
}

TEST(NeighboursRun, OneEventPerLinkInLinkOrderSplitWhenItHoldsMoreThanAnEventMay) {
    // The links are in neither name nor index order, and found starts with eth0, so only following
    // this list yields eth1, eth0, wlan0. wlan0 has no neighbours but still gets its event.
    const std::vector<IPv6Survey::Link> links = {
        {"eth1", 3, {}}, {"eth0", 2, {}}, {"wlan0", 4, {}}};
    const std::vector<IPv6Neighbour> found = {
        rec("2001:2::1", "eth0"), rec("2001:2::2", "eth0", false), rec("2001:2::3", "eth0"),
        rec("fe80::1", "eth1"),   rec("fe80::2", "eth1"),
    };
    struct Case {
        std::size_t perEvent;
        std::string expected;
    };
    // With 4096 each link fits one event. With 2, the three neighbours of eth0 split into two and
    // one.
    const Case cases[] = {
        {4096,
         "n eth1: fe80::1/eth1/yes fe80::2/eth1/yes\n"
         "n eth0: 2001:2::1/eth0/yes 2001:2::2/eth0/no 2001:2::3/eth0/yes\n"
         "n wlan0:\n"},
        // eth1 fills its event exactly: no empty event after it.
        {2,
         "n eth1: fe80::1/eth1/yes fe80::2/eth1/yes\n"
         "n eth0: 2001:2::1/eth0/yes 2001:2::2/eth0/no\n"
         "n eth0: 2001:2::3/eth0/yes\n"
         "n wlan0:\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.perEvent);
        auto events = NeighboursRun::events("n", links, found, c.perEvent);
        std::string text = describe(events);
        // The kind is the same for all; the interface of the link is named for readability.
        std::string expected = c.expected;
        // The leading space and the colon limit the match to the event's head: "n eth1:
        // fe80::1/eth1/yes" becomes "n neighbours: fe80::1/eth1/yes", with the entry's own
        // interface untouched.
        for (const char* link : {" eth1:", " eth0:", " wlan0:"}) {
            for (auto at = expected.find(link); at != std::string::npos;
                 at = expected.find(link, at + 1)) {
                expected.replace(at, std::string(link).size(), " neighbours:");
            }
        }
        EXPECT_EQ(text, expected);
    }
    // Links drive the output: without them, the five neighbours found produce no event.
    EXPECT_TRUE(NeighboursRun::events("n", {}, found).empty());
}

TEST(NeighboursReport, CollectsTheEntriesOfEveryNeighboursEventInOrder) {
    const std::vector<IPv6Survey::Link> links = {{"eth1", 3, {}}, {"eth0", 2, {}}};
    const std::vector<IPv6Neighbour> found = {rec("2001:2::1", "eth0"), rec("fe80::1", "eth1"),
                                              rec("2001:2::2", "eth0", false)};
    korvel::NeighboursReport report;
    // One entry per event makes three events, so the report has to append across them instead of
    // keeping the last. Link order puts fe80::1 first although it was found second.
    for (const auto& event : NeighboursRun::events("n", links, found, 1)) report.take(event);
    // Other kinds carry no neighbours, an arp event's entries included.
    AgentEvent arp{.id = "n", .event = AgentEvent::Kind::arp};
    // A fully filled entry, so that only the event's kind can keep it out of the report.
    arp.entries =
        std::vector<korvel::ARPRecord>{{"198.18.16.1", "02:00:00:00:00:09", "eth0", true}};
    report.take(arp);
    report.take(AgentEvent::done("n"));
    EXPECT_EQ(report.entries, (std::vector<korvel::ARPRecord>{
                                  {"fe80::1", "02:00:00:00:00:01", "eth1", true},
                                  {"2001:2::1", "02:00:00:00:00:01", "eth0", true},
                                  {"2001:2::2", "02:00:00:00:00:01", "eth0", false},
                              }));
    EXPECT_EQ(
        korvel::NeighboursReport::request("n9", "eth0"),
        (AgentRequest{.id = "n9", .cmd = AgentRequest::Command::neighbours, .interface = "eth0"}));
}

TEST(NeighboursRun, RefusesInterfacesItCannotSurvey) {
    struct Case {
        std::string interface;
        const char* message;
    };
    // The explicit length 6 keeps the NUL inside the name; read as a C string it would shrink to
    // "eth0", which may well exist.
    const Case cases[] = {
        {"korvel-none0", "Unbekannte Schnittstelle."},
        {"", "Unbekannte Schnittstelle."},
        {std::string(300, 'e'), "Unbekannte Schnittstelle."},
        {std::string("eth0\0x", 6), "Unbekannte Schnittstelle."},
        {"../../etc", "Unbekannte Schnittstelle."},
        // Loopback exists, but is no LAN link.
        {"lo", "Auf dieser Schnittstelle gibt es kein IPv6-LAN."},
    };
    NeighboursRunner runner(korvel::test::sharedRuntime());
    for (const auto& c : cases) {
        // Shortened so that the name of 300 characters does not flood the failure output.
        SCOPED_TRACE(c.interface.substr(0, 20));
        AgentRequest request{.id = "n1", .cmd = AgentRequest::Command::neighbours};
        request.interface = c.interface;
        // target() hands back the name as given, even one that run() then refuses.
        EXPECT_EQ(runner.target(request), c.interface);
        korvel::test::EventCollector<AgentEvent> events(runner.run(request));
        ASSERT_TRUE(events.waitForEnd());
        // The error is the sole event: no done follows it.
        EXPECT_EQ(events.values(), (std::vector<AgentEvent>{AgentEvent::error("n1", c.message)}));
    }
}

}  // namespace
