// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace korvel {

// Whether the display that the environment names (DISPLAY, else WAYLAND_DISPLAY) answers. Qt
// ends the process when it cannot connect, so the agent checks first and runs headless instead.
struct DisplayCheck {
    enum class State { none, reachable, unreachable };
    State state = State::none;
    std::string name;  // the display as the environment names it

    // `variable` reads an environment variable (std::getenv in the program). Only local
    // sockets are tried: an X display on another host (SSH forwarding) counts as reachable.
    static DisplayCheck run(const std::function<std::optional<std::string>(const char*)>& variable);
};

}  // namespace korvel
