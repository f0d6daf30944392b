// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

namespace korvel {

struct AgentServerStatus;

// How the window's status row (and the headless output) words the server's state.
struct StatusLabel {
    enum class Tone { error, ok, secondary };

    std::string symbol;  // the symbol's name in the system symbol set
    std::string text;
    Tone tone = Tone::secondary;

    bool operator==(const StatusLabel&) const = default;
};

StatusLabel statusLabel(const AgentServerStatus& status, bool isEnabled);

// "<n> Gerät(e) verbunden" for n > 0, "Kein Gerät verbunden" otherwise.
std::string clientCountText(int clientCount);

}  // namespace korvel
