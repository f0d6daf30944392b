// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/StatusLabel.h"

#include "AgentKit/server/AgentServerStatus.h"

#include <gtest/gtest.h>

using namespace korvel;

namespace {

// Pins how a server status and the enabled flag become a symbol, a text and a tone. The statuses
// build on each other: the failed one is still running with three clients, yet its error text must
// win, and three clients must win over the waiting text. The flag makes the difference only
// between the two idle rows.
TEST(StatusLabel, FirstMatchingRuleWins) {
    AgentServerStatus running{.isRunning = true, .port = 5033};
    AgentServerStatus withClients = running;
    withClients.clientCount = 3;
    AgentServerStatus failed = withClients;
    failed.error = "Adresse wird bereits verwendet";
    AgentServerStatus idle;

    struct Case {
        AgentServerStatus status;
        bool enabled;
        StatusLabel expected;
    };
    Case cases[] = {
        {failed,
         true,
         {"xmark.octagon.fill", "Adresse wird bereits verwendet", StatusLabel::Tone::error}},
        {withClients, true, {"checkmark.seal.fill", "3 Gerät(e) verbunden", StatusLabel::Tone::ok}},
        {running,
         true,
         {"checkmark.seal.fill", "bereit – wartet auf Korvel", StatusLabel::Tone::ok}},
        {idle, true, {"hourglass", "startet …", StatusLabel::Tone::secondary}},
        {idle, false, {"pause.circle", "aus", StatusLabel::Tone::secondary}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(statusLabel(c.status, c.enabled), c.expected) << c.expected.text;
}

TEST(StatusLabel, ClientCountLine) {
    // Zero has a wording of its own, while one and three share the "Gerät(e)" form.
    EXPECT_EQ(clientCountText(0), "Kein Gerät verbunden");
    EXPECT_EQ(clientCountText(1), "1 Gerät(e) verbunden");
    EXPECT_EQ(clientCountText(3), "3 Gerät(e) verbunden");
}

}  // namespace
