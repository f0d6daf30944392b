// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/icmp/ProbeOutcome.h"

namespace korvel {

// Reads a field that only some outcome cases have: the visitor checks at compile time whether the
// held case has that member, so a new case with `rtt` or `from` needs no change here.
std::optional<double> ProbeOutcome::rtt() const {
    return std::visit(
        [](const auto& c) -> std::optional<double> {
            if constexpr (requires { c.rtt; }) {
                return c.rtt;
            } else {
                return std::nullopt;
            }
        },
        value);
}

std::optional<ProbeAddress> ProbeOutcome::from() const {
    return std::visit(
        [](const auto& c) -> std::optional<ProbeAddress> {
            if constexpr (requires { c.from; }) {
                return c.from;
            } else {
                return std::nullopt;
            }
        },
        value);
}

// The false is `messageTooLong`: this refusal doesn't count as a size problem.
ProbeOutcome::Failed probeNotPossible() {
    return {"Probe nicht möglich.", false};
}

}  // namespace korvel
