// SPDX-License-Identifier: Apache-2.0
#include "agent_app/desktop/AgentMenu.h"

#include "Common/text/VisibleText.h"
#include "agent_app/desktop/DesktopIcons.h"

#include <QAction>
#include <QFontMetrics>
#include <QPointer>

namespace korvel {
namespace {

// The longest a menu line gets: a long computer name must not widen the menu across the screen.
constexpr int kMaxLineWidth = 360;

// Menu texts are plain, but treat "&" as a mnemonic marker and a tab as the start of a
// shortcut; a computer's name may hold either. Control characters are made visible (a tab
// among them), the text is elided to one line, and each "&" is doubled.
QString plain(const std::string& text, const QFont& font) {
    auto shown = QString::fromStdString(UnicodeText::visible(text));
    return QFontMetrics(font).elidedText(shown, Qt::ElideMiddle, kMaxLineWidth).replace('&', "&&");
}

}  // namespace

AgentMenu::AgentMenu(AgentHost& host, DesktopFacts facts, Actions actions)
    : host_(host), facts_(std::move(facts)), actions_(std::move(actions)) {
    menu_.setObjectName("agentMenu");
    menu_.setTitle(AgentTexts::title);
    headline_ = menu_.addAction(QString());
    headline_->setObjectName("headline");
    headline_->setEnabled(false);
    clients_ = menu_.addAction(QString());
    clients_->setObjectName("clients");
    clients_->setEnabled(false);
    copyCode_ = menu_.addAction("Code kopieren");
    copyCode_->setObjectName("copyCode");
    QObject::connect(copyCode_, &QAction::triggered, &menu_,
                     [this] { actions_.copy(host_.code()); });
    menu_.addSeparator();
    enabledToggle_ = menu_.addAction("Agent aktiv");
    enabledToggle_->setObjectName("enabledToggle");
    enabledToggle_->setCheckable(true);
    QObject::connect(enabledToggle_, &QAction::triggered, &menu_, [this](bool checked) {
        host_.setEnabled(checked);
        render();
    });
    auto* showWindow = menu_.addAction("Fenster zeigen …");
    showWindow->setObjectName("showWindow");
    QObject::connect(showWindow, &QAction::triggered, &menu_, [this] { actions_.showWindow(); });
    menu_.addSeparator();
    auto* quit = menu_.addAction("Beenden");
    quit->setObjectName("quit");
    QObject::connect(quit, &QAction::triggered, &menu_, [this] { actions_.quit(); });

    tray_.setIcon(DesktopIcons::appIcon());
    tray_.setToolTip(AgentTexts::title);
    tray_.setContextMenu(&menu_);
    QObject::connect(&tray_, &QSystemTrayIcon::activated, &menu_,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         if (reason == QSystemTrayIcon::Trigger) actions_.showWindow();
                     });

    host_.observe([menu = QPointer<QMenu>(&menu_), this](AgentHost::Property) {
        if (menu) render();
    });
    render();
}

void AgentMenu::render() {
    auto content = menuContent(host_, facts_);
    headline_->setText(plain(content.headline, menu_.font()));
    clients_->setText(plain(content.clientLine.value_or(""), menu_.font()));
    clients_->setVisible(content.clientLine.has_value());
    copyCode_->setVisible(content.clientLine.has_value());
    enabledToggle_->setChecked(content.isEnabled);
    enabledToggle_->setEnabled(content.enabledToggleEnabled);
}

}  // namespace korvel
