// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// What the agent server reports to its owner after every change (AgentServer::Status).
struct AgentServerStatus {
    bool isRunning = false;                 // the listener is ready and accepting
    std::optional<std::uint16_t> port;      // the bound port, once ready
    int clientCount = 0;                    // live sessions
    std::optional<std::string> lastTarget;  // target of the latest measurement on any connection
    std::optional<std::string> error;       // the last listener failure; cleared when ready

    bool operator==(const AgentServerStatus&) const = default;
};

}  // namespace korvel
