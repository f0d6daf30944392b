// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/StatusLabel.h"

#include "AgentKit/server/AgentServerStatus.h"

namespace korvel {

// Words the server's state for display. statusLabel() tests its cases by precedence and the first
// match wins: an error hides a running server, and isEnabled counts only while the server is not
// running.
std::string clientCountText(int clientCount) {
    if (clientCount > 0) return std::to_string(clientCount) + " Gerät(e) verbunden";
    return "Kein Gerät verbunden";
}

StatusLabel statusLabel(const AgentServerStatus& status, bool isEnabled) {
    if (status.error) return {"xmark.octagon.fill", *status.error, StatusLabel::Tone::error};
    if (status.isRunning && status.clientCount > 0) {
        return {"checkmark.seal.fill", std::to_string(status.clientCount) + " Gerät(e) verbunden",
                StatusLabel::Tone::ok};
    }
    if (status.isRunning)
        return {"checkmark.seal.fill", "bereit – wartet auf Korvel", StatusLabel::Tone::ok};
    // Switched on, but neither failed nor running yet; without this case it would read "aus".
    if (isEnabled) return {"hourglass", "startet …", StatusLabel::Tone::secondary};
    return {"pause.circle", "aus", StatusLabel::Tone::secondary};
}

}  // namespace korvel
