// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"

#include <functional>
#include <string_view>

namespace korvel {

// How a request of a registered kind ended for the agent: with `done`, with an `error` event
// (the runner's, or the session's when the run broke off), cancelled (by the client's `cancel`
// or the connection's end), refused for the owner's toolkit switch, or refused as busy.
enum class RequestOutcome { done, error, cancelled, refused, busy };

// Called on the server's queue once per request of a registered kind, when it has ended.
using RequestEndCallback = std::function<void(AgentRequest::Command, RequestOutcome)>;

// The outcome's name in the metrics ("done", "error", "cancelled", "refused", "busy").
constexpr std::string_view outcomeName(RequestOutcome outcome) {
    switch (outcome) {
        case RequestOutcome::done:
            return "done";
        case RequestOutcome::error:
            return "error";
        case RequestOutcome::cancelled:
            return "cancelled";
        case RequestOutcome::refused:
            return "refused";
        case RequestOutcome::busy:
            return "busy";
    }
    return "error";
}

}  // namespace korvel
