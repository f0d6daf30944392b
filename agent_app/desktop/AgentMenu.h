// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent_app/core/AgentHost.h"
#include "agent_app/desktop/AgentPresentation.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <functional>
#include <string>

class QAction;

namespace korvel {

// The tray icon and its menu: the agent's state, "Code kopieren", the "Agent aktiv" toggle,
// "Fenster zeigen …" and "Beenden". A left click on the icon shows the window; the menu opens on
// a right click, and is all that a StatusNotifier host shows, hence the window item. A view of
// the host like the window; lives on the Qt main thread and must not outlive the host.
class AgentMenu {
  public:
    struct Actions {
        std::function<void(const std::string&)> copy;
        std::function<void()> showWindow;
        std::function<void()> quit;
    };

    AgentMenu(AgentHost& host, DesktopFacts facts, Actions actions);
    AgentMenu(const AgentMenu&) = delete;
    AgentMenu& operator=(const AgentMenu&) = delete;

    void render();
    QMenu& menu() { return menu_; }
    QSystemTrayIcon& trayIcon() { return tray_; }

  private:
    AgentHost& host_;
    DesktopFacts facts_;
    Actions actions_;
    QMenu menu_;
    QAction* headline_ = nullptr;
    QAction* clients_ = nullptr;
    QAction* copyCode_ = nullptr;
    QAction* enabledToggle_ = nullptr;
    QSystemTrayIcon tray_;
};

}  // namespace korvel
