// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent_app/core/AgentHost.h"
#include "agent_app/desktop/AgentPresentation.h"

#include <QWidget>

#include <functional>
#include <string>

class QCheckBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace korvel {

// The window "Korvel Agent": status, addresses, pairing code and settings. A view of the host:
// every change the host reports re-renders it from the host's state, and the toggles and
// buttons call the host. Lives on the Qt main thread, and must not outlive the host.
class AgentWindow : public QWidget {
  public:
    struct Actions {
        std::function<void(const std::string&)> copy;  // puts plain text on the clipboard
        std::function<void()> quit;
        std::function<void()> closed;  // the user closed (hid) the window
    };

    AgentWindow(AgentHost& host, DesktopFacts facts, Actions actions);

    // Shows the "Beenden" button: without a tray there is no other way to quit with the mouse.
    void setQuitButtonVisible(bool visible);
    // Shows the window, raised and activated.
    void present();
    void render();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void buildHeader(QVBoxLayout* layout);
    void buildGeneralGroup(QVBoxLayout* layout);
    void buildPairingGroup(QVBoxLayout* layout);
    void buildSettingsGroup(QVBoxLayout* layout);
    void renderAddresses(const WindowContent& content);
    void fitCode();
    int fieldWidth() const;

    AgentHost& host_;
    DesktopFacts facts_;
    Actions actions_;
    QCheckBox* enabledToggle_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* statusText_ = nullptr;
    QLabel* name_ = nullptr;
    QWidget* addresses_ = nullptr;
    QVBoxLayout* addressRows_ = nullptr;
    QFormLayout* rows_ = nullptr;
    QLabel* lastTarget_ = nullptr;
    QLabel* watch_ = nullptr;
    QLabel* code_ = nullptr;
    QCheckBox* loginToggle_ = nullptr;
    QLabel* loginError_ = nullptr;
    QCheckBox* toolkitToggle_ = nullptr;
    QLabel* explanation_ = nullptr;
    QPushButton* quitButton_ = nullptr;
};

}  // namespace korvel
