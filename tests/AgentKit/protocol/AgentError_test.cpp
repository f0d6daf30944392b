// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentError.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// Texts are compared byte for byte. remote and connectionFailed hand on the string they were
// given, while invalidCode and closed take no argument and have a fixed wording. A change to the
// invalidCode wording also breaks the what() check in the AgentServer tests.
TEST(AgentError, DescriptionsAreTheUserVisibleTexts) {
    EXPECT_EQ(AgentError::remote("Ungültiges Netz.").description(), "Ungültiges Netz.");
    EXPECT_EQ(AgentError::connectionFailed("Verbindung abgelehnt").description(),
              "Verbindung abgelehnt");
    EXPECT_EQ(AgentError::invalidCode().description(),
              "Der Kopplungscode ist ungültig. Er besteht aus 12 Zeichen, z. B. 5A4S-0BIC-C9VF.");
    EXPECT_EQ(AgentError::closed().description(), "Die Verbindung zum Agent wurde beendet.");
}

TEST(AgentError, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(AgentError::remote("a"), AgentError::remote("a"));
    EXPECT_NE(AgentError::remote("a"), AgentError::remote("b"));
    // The payload is "a" on both sides, so a comparison by text alone would wrongly find these two
    // equal.
    EXPECT_NE(AgentError::remote("a"), AgentError::connectionFailed("a"));
    EXPECT_EQ(AgentError::closed(), AgentError::closed());
    EXPECT_NE(AgentError::closed(), AgentError::invalidCode());
}

}  // namespace
}  // namespace korvel
