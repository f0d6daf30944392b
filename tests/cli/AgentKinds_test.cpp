// SPDX-License-Identifier: Apache-2.0
// Which kinds korvel sends to an agent: only those its hello lists. An agent ignores a command it
// does not know and never answers it, so a kind it does not list must end the command at once.
#include "cli/commands/agent/AgentAccess.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using korvel::AgentEvent;

AgentEvent hello(std::optional<std::vector<std::string>> requests) {
    AgentEvent event{
        .id = "1", .event = AgentEvent::Kind::hello, .name = "Werkstatt", .version = 1};
    event.requests = std::move(requests);
    return event;
}

TEST(AgentKinds, AKindTheHelloDoesNotListIsRefusedWithTheReason) {
    struct Case {
        const char* name;
        std::optional<std::vector<std::string>> requests;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"an agent from before the list", std::nullopt,
         "Der Agent „Werkstatt“ ist zu alt für „scan“: Er nennt die Anfragen nicht, die er "
         "ausführt. Bitte den Agenten aktualisieren."},
        {"toolkit not allowed", std::vector<std::string>{"trace", "arp"},
         "Der Agent „Werkstatt“ führt „scan“ nicht aus: Sein Besitzer hat weitere Messungen nicht "
         "erlaubt (Schalter „Weitere Messungen erlauben“ oder korvel-agent --allow-toolkit)."},
        {"an empty list", std::vector<std::string>{},
         "Der Agent „Werkstatt“ führt „scan“ nicht aus: Sein Besitzer hat weitere Messungen nicht "
         "erlaubt (Schalter „Weitere Messungen erlauben“ oder korvel-agent --allow-toolkit)."},
        {"listed", std::vector<std::string>{"trace", "arp", "ping", "mtu", "scan"}, std::nullopt},
        {"listed among kinds korvel does not know",
         std::vector<std::string>{"watch", "scan", "neighbours"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(korvel::cli::kindMissing(hello(c.requests), "scan"), c.message);
    }
}

}  // namespace
