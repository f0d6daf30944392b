// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/DesktopFrontEnd.h"

#include "agent_app/desktop/Clipboard.h"

#include <QSystemTrayIcon>

namespace korvel {

bool DesktopFrontEnd::trayAvailable() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

DesktopFrontEnd::DesktopFrontEnd(AgentHost& host, const DesktopFacts& facts, Hooks hooks)
    : hooks_(std::move(hooks)) {
    window_ = std::make_unique<AgentWindow>(
        host, facts,
        AgentWindow::Actions{copyToClipboard, [this] { hooks_.quit(); },
                             [this] {
                                 if (!trayAvailable() && hooks_.closedWithoutTray)
                                     hooks_.closedWithoutTray();
                             }});
    // The icon is made even without a tray host: Qt docks it when one appears later.
    menu_ = std::make_unique<AgentMenu>(
        host, facts,
        AgentMenu::Actions{copyToClipboard, [this] { showWindow(); }, [this] { hooks_.quit(); }});
    menu_->trayIcon().show();
    window_->setQuitButtonVisible(!trayAvailable());
    window_->present();
}

void DesktopFrontEnd::showWindow() {
    window_->setQuitButtonVisible(!trayAvailable());
    window_->present();
}

}  // namespace korvel
