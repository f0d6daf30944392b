// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/ProbingPermissions.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>

using namespace korvel;

namespace {

// Checks how probing permissions become user-facing lines and whether the live check agrees with
// the process it runs in. The first test passes hand-made permission values to describe() and
// searches the joined lines for the expected parts. The second asks the real system through the
// shared runtime, so its outcome depends on the current user and the installed tools.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

TEST(ProbingPermissions, DescribesWhatIsMissingAndHowToFixIt) {
    using Socket = ProbingPermissions::ICMPSocket;
    struct Case {
        ProbingPermissions permissions;
        std::vector<std::string> expectedParts;
    };
    // The second value stands for the sandbox and the third for traceroute being available: {ping,
    // true, false} must give the sandbox text, {ping, false, false} the not-found text.
    Case cases[] = {
        {{Socket::ping, false, true},
         {"ICMP: erlaubt (Ping-Sockets)", "traceroute: verfügbar (ICMP und UDP)"}},
        {{Socket::raw, false, true}, {"ICMP: erlaubt (Raw-Sockets)"}},
        {{std::nullopt, false, true},
         {"ICMP: nicht erlaubt", "net.ipv4.ping_group_range=\"0 2147483647\"",
          "traceroute: verfügbar (nur UDP)"}},
        {{Socket::ping, true, false},
         {"traceroute: nicht erlaubt – diese Version läuft in einer Sandbox."}},
        {{Socket::ping, false, false}, {"traceroute: nicht gefunden"}},
    };
    for (const auto& c : cases) {
        auto text = joined(describe(c.permissions));
        for (const auto& part : c.expectedParts) {
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
        }
    }
}

TEST(ProbingPermissions, TheCheckAgreesWithWhatThisProcessMayOpen) {
    auto permissions = checkProbingPermissions(korvel::test::sharedRuntime());
    // As root the raw fallback always works; otherwise it depends on ping_group_range.
    if (geteuid() == 0) {
        EXPECT_TRUE(permissions.icmp.has_value());
    }
    EXPECT_TRUE(permissions.tracerouteAvailable)
        << "the traceroute package is installed by install-deps";
}

}  // namespace
