// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent_app/core/AgentHost.h"
#include "agent_app/desktop/AgentMenu.h"
#include "agent_app/desktop/AgentPresentation.h"
#include "agent_app/desktop/AgentWindow.h"

#include <functional>
#include <memory>

namespace korvel {

// The desktop face of the agent: the window, shown at start, and the tray icon with its menu.
// Without a tray host the window carries "Beenden", and closing it hands the status over to
// standard output (`closedWithoutTray`), since nothing else would show it. Lives on the Qt main
// thread of a QApplication and must not outlive the host.
class DesktopFrontEnd {
  public:
    struct Hooks {
        std::function<void()> quit;
        std::function<void()> closedWithoutTray;
    };

    DesktopFrontEnd(AgentHost& host, const DesktopFacts& facts, Hooks hooks);

    // Shows and raises the window (a second start of the program asks for this).
    void showWindow();

    AgentWindow& window() { return *window_; }
    AgentMenu& menu() { return *menu_; }
    static bool trayAvailable();

  private:
    Hooks hooks_;
    std::unique_ptr<AgentWindow> window_;
    std::unique_ptr<AgentMenu> menu_;
};

}  // namespace korvel
