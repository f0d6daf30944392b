// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// What this process may do for the two measurements, checked once at start-up so that the
// user learns what to change before a client asks.
struct ProbingPermissions {
    enum class ICMPSocket { ping, raw };

    std::optional<ICMPSocket> icmp;  // the socket an ICMP prober gets, or none
    bool tracerouteSandboxed = false;
    bool tracerouteAvailable = false;

    bool operator==(const ProbingPermissions&) const = default;
};

// The check opens (and closes) an ICMP prober on `runtime`.
ProbingPermissions checkProbingPermissions(platform::Runtime& runtime);

// The lines the headless agent prints about them, with the remedy when something is missing.
std::vector<std::string> describe(const ProbingPermissions& permissions);

}  // namespace korvel
