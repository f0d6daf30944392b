// SPDX-License-Identifier: Apache-2.0
// What the window's and the menu's buttons do outside the host: the clipboard, and the
// autostart entry behind "Beim Anmelden starten".

#include "agent_app/desktop/AgentMenu.h"
#include "agent_app/desktop/AgentWindow.h"
#include "agent_app/desktop/Clipboard.h"
#include "agent_app/desktop/DesktopFrontEnd.h"
#include "platform/storage/AutostartEntry.h"

#include "DesktopTesting.h"

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fstream>

using namespace korvel;
using namespace korvel::test;

namespace {

class AgentWindowActions : public ::testing::Test {
  protected:
    OffscreenApplication application;
};

TEST_F(AgentWindowActions, CopyButtonsPutPlainTextOnTheClipboard) {
    DesktopWorld world;
    world.secrets["own:Werkstatt"] = "7K3M-Q9TZ-0B4R";
    AgentHost host(world.environment());
    DesktopFacts facts;
    facts.addresses = [](const AgentServer::Status& status) {
        return reachableAddresses(status, {{"eth0", IPv4Network(*IPv4::parse("192.0.2.5"), 24)}});
    };
    AgentMenu menu(host, facts, {copyToClipboard, [] {}, [] {}});
    AgentWindow window(host, facts, {copyToClipboard, [] {}, [] {}});
    world.report({.isRunning = true, .port = 40500});

    struct Case {
        const char* name;
        std::function<void()> click;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"Kopieren", [&] { window.findChild<QAbstractButton*>("copyCode")->click(); },
         "7K3M-Q9TZ-0B4R"},
        {"Adresse kopieren",
         [&] {
             auto* button = window.findChild<QAbstractButton*>("copyAddress");
             ASSERT_NE(button, nullptr);
             EXPECT_EQ(button->toolTip().toStdString(), "Adresse kopieren");
             button->click();
         },
         "192.0.2.5:40500"},
        {"Code kopieren", [&] { menu.menu().findChild<QAction*>("copyCode")->trigger(); },
         "7K3M-Q9TZ-0B4R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QGuiApplication::clipboard()->setText("vorher");
        c.click();
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->text().toStdString(), c.expected);
        EXPECT_EQ(data->formats(), QStringList{"text/plain"});
    }
}

// The host behind the window uses the real XDG autostart entry in a temporary config home.
struct AutostartWorld {
    TempDir home;
    ScopedEnv config{"XDG_CONFIG_HOME", (home.path() / "config").string()};
    platform::AutostartEntry entry{"korvel-agent.desktop", "Korvel Agent", "/usr/bin/korvel-agent"};
    DesktopWorld world;

    AutostartWorld() {
        world.loginItemEnabled = [this] { return entry.isEnabled(); };
        world.setLoginItem = [this](bool enabled) { return entry.setEnabled(enabled); };
    }
};

TEST_F(AgentWindowActions, LoginToggleWritesAndRemovesTheAutostartEntry) {
    AutostartWorld autostart;
    AgentHost host(autostart.world.environment());
    AgentWindow window(host, {}, {});
    window.show();
    auto& toggle = *window.findChild<QCheckBox*>("loginToggle");
    EXPECT_EQ(toggle.text().toStdString(), "Beim Anmelden starten");
    EXPECT_FALSE(toggle.isChecked());

    toggle.click();
    EXPECT_TRUE(toggle.isChecked());
    std::ifstream written(autostart.entry.path());
    std::string text((std::istreambuf_iterator<char>(written)), {});
    EXPECT_NE(text.find("Exec=/usr/bin/korvel-agent\n"), std::string::npos) << text;

    toggle.click();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(std::filesystem::exists(autostart.entry.path()));
    EXPECT_FALSE(window.findChild<QLabel*>("loginError")->isVisible());
}

// A failed change shows the error in red under the toggle, which shows the old value again.
// The autostart directory cannot be made: a file stands in its place (root would write into a
// read-only directory regardless of its mode).
TEST_F(AgentWindowActions, FailedLoginChangeShowsTheErrorAndResetsTheToggle) {
    AutostartWorld autostart;
    std::filesystem::create_directories(autostart.home.path() / "config");
    std::ofstream(autostart.home.path() / "config" / "autostart") << "kein Verzeichnis\n";
    AgentHost host(autostart.world.environment());
    AgentWindow window(host, {}, {});
    window.show();
    auto& toggle = *window.findChild<QCheckBox*>("loginToggle");

    toggle.click();
    EXPECT_FALSE(toggle.isChecked());
    EXPECT_FALSE(host.launchesAtLogin());
    auto& error = *window.findChild<QLabel*>("loginError");
    EXPECT_TRUE(error.isVisible());
    ASSERT_TRUE(host.loginError());
    EXPECT_EQ(error.text().toStdString(), *host.loginError());
    EXPECT_FALSE(error.text().isEmpty());
    QColor colour = error.palette().color(QPalette::WindowText);
    EXPECT_TRUE(colour.hsvHue() < 20 && colour.hsvSaturation() > 150)
        << colour.name().toStdString();
}

// Without a tray host (Qt's offscreen platform has none) the window is shown at start, carries
// "Beenden", and closing it hands the status over to standard output; the program keeps running.
TEST_F(AgentWindowActions, WithoutTrayTheWindowOffersQuitAndClosingKeepsTheAgent) {
    ASSERT_FALSE(DesktopFrontEnd::trayAvailable());
    DesktopWorld world;
    AgentHost host(world.environment());
    int quits = 0, handedOver = 0;
    DesktopFrontEnd frontEnd(host, {}, {[&] { ++quits; }, [&] { ++handedOver; }});
    auto& window = frontEnd.window();
    EXPECT_TRUE(window.isVisible());
    auto* quit = window.findChild<QPushButton*>("quit");
    ASSERT_NE(quit, nullptr);
    EXPECT_TRUE(quit->isVisible());
    EXPECT_EQ(quit->text().toStdString(), "Beenden");
    EXPECT_EQ(window.findChild<QAction*>("quitAction")->shortcut(), QKeySequence("Ctrl+Q"));

    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(handedOver, 1);
    EXPECT_EQ(quits, 0);
    frontEnd.showWindow();  // a second start of the program
    EXPECT_TRUE(window.isVisible());

    quit->click();
    window.findChild<QAction*>("quitAction")->trigger();
    EXPECT_EQ(quits, 2);
}

}  // namespace
