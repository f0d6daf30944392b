// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPRunner.h"

#include "support/ARPText.h"
#include "support/EventCollector.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using korvel::AgentEvent;
using korvel::AgentRequest;
using korvel::ARPNetworkError;
using korvel::ARPRecord;
using korvel::ARPRunner;
using korvel::IPv4;
using korvel::IPv4Network;
namespace ARPRun = korvel::ARPRun;

namespace {

using korvel::test::describeARPEvents;
using korvel::test::describeEntries;

// Folds both outcomes of checkNetwork into one string, so that a single table can hold accepted
// networks and refusals alike: the network's description on success, the error's text otherwise.
std::string checked(const std::optional<std::string>& network) {
    auto result = ARPRun::checkNetwork(network);
    if (!result) return std::string(description(result.error()));
    return result->description();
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

// For entries with an interface; one without is spelled out in braces below. responds stays unset
// unless a case gives it.
ARPRecord rec(const char* ip, const char* mac, const char* interface = "eth0",
              std::optional<bool> responds = std::nullopt) {
    return {ip, mac, interface, responds};
}

TEST(ARPRunner, RecordsKeepTheSurveysOrderAndMarkWhoAnswered) {
    // Dereferences the parse result unchecked, so the literals passed here must be valid IPv4
    // addresses.
    auto neighbour = [](const char* ip, const char* mac, std::optional<std::string> interface) {
        return korvel::LANNeighbour{*IPv4::parse(ip), mac, std::move(interface)};
    };
    korvel::LANSurvey::Result survey;
    survey.answering = {{*IPv4::parse("10.0.0.10"), 1.5},
                        {*IPv4::parse("10.0.0.2"), 0.25},
                        {*IPv4::parse("10.0.0.10"), 2.0},  // answered twice
                        {*IPv4::parse("10.0.1.2"), 0.5}};  // has no entry
    survey.neighbours = {neighbour("10.0.0.2", "02:00:00:00:00:02", "eth1"),
                         neighbour("10.0.0.2", "02:00:00:00:00:02", "eth0"),
                         neighbour("10.0.0.9", "02:00:00:00:00:09", std::nullopt),
                         neighbour("10.0.0.10", "02:00:00:00:00:0a", "eth0")};
    EXPECT_EQ(describeEntries(ARPRun::records(survey)),
              describeEntries({rec("10.0.0.2", "02:00:00:00:00:02", "eth1", true),
                               rec("10.0.0.2", "02:00:00:00:00:02", "eth0", true),
                               {"10.0.0.9", "02:00:00:00:00:09", std::nullopt, false},
                               rec("10.0.0.10", "02:00:00:00:00:0a", "eth0", true)}));
    EXPECT_TRUE(ARPRun::records({}).empty());
}

// Uses a fresh runner per request and blocks until its stream ends, at most 120 seconds. The check
// is an EXPECT because ASSERT cannot be used in a function that returns a value; after a time-out
// the caller compares whatever has arrived.
std::vector<AgentEvent> runToEnd(const AgentRequest& request) {
    ARPRunner runner(korvel::test::sharedRuntime());
    korvel::test::EventCollector<AgentEvent> events(runner.run(request));
    EXPECT_TRUE(events.waitForEnd(std::chrono::seconds(120))) << describeARPEvents(events.values());
    return events.values();
}

AgentRequest arpRequest(std::optional<std::string> network, std::string id = "a1") {
    AgentRequest request{.id = std::move(id), .cmd = AgentRequest::Command::arp};
    request.network = std::move(network);
    return request;
}

// Comparing the whole vector shows that neither an arp nor a done event accompanies the error. The
// id x7 differs from the helper's default, so it must come from the request.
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
            << describeARPEvents(events);
    }
}

TEST(ARPRunner, AnEmptyReportIsStillArpThenDone) {
    // Loopback has no neighbour entries; the sweep of its one address is harmless.
    auto events = runToEnd(arpRequest("127.0.0.1/32"));
    // An empty table is sent as an empty list, not left out: entries holds a vector without
    // records, which is not equal to an unset optional.
    EXPECT_EQ(events,
              (std::vector<AgentEvent>{
                  {.id = "a1", .event = AgentEvent::Kind::arp, .entries = std::vector<ARPRecord>{}},
                  {.id = "a1", .event = AgentEvent::Kind::done}}))
        << describeARPEvents(events);
}

}  // namespace
