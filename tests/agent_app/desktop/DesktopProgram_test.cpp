// SPDX-License-Identifier: Apache-2.0
// The korvel-agent program on a desktop, as a black box: an X server of its own (Xvfb) with a
// real tray host, X tools to look at its windows, and D-Bus calls to read its exported menu.

// korvel-test: lab (the agent is a single instance per user; its tests take turns)
#include "AgentKit/pairing/AgentPairing.h"
#include "platform/storage/FileSecretStore.h"
#include "platform/system/SystemInfo.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/fakes/PSKTestClient.h"
#include "support/services/DesktopSession.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <sstream>

using namespace korvel;
using namespace korvel::test;
using namespace std::chrono_literals;

namespace {

const std::string kProgram = std::string(KORVEL_BINARY_DIR) + "/agent_app/korvel-agent";
const std::string kCode = "7K3M-Q9TZ-0B4R";
// Start-up of the sanitizer build on a busy machine; the real figure is in bench/.
constexpr auto kStartDeadline = 60s;

std::uint16_t freePort() {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, asio::ip::tcp::endpoint(asio::ip::tcp::v6(), 0));
    return acceptor.local_endpoint().port();
}

#define SKIP_WITHOUT(tray) \
    if (auto reason = DesktopSession::unavailableReason(tray)) GTEST_SKIP() << *reason

// The agent in a desktop session, with private directories and a known pairing code.
struct DesktopAgent {
    const DesktopSession& session;
    TempDir home;
    std::uint16_t port = freePort();
    std::unique_ptr<Subprocess> process;

    explicit DesktopAgent(const DesktopSession& desktop) : session(desktop) {
        platform::FileSecretStore store(home.path() / "config" / "korvel-agent");
        store.write("own:" + platform::SystemInfo::computerName(), kCode);
        process = start({"--port", std::to_string(port)});
    }

    std::unique_ptr<Subprocess> start(std::vector<std::string> arguments) const {
        std::vector<std::string> argv = {kProgram};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        SubprocessOptions options;
        options.environment = session.environment();
        options.environment->push_back("HOME=" + home.path().string());
        options.environment->push_back("XDG_CONFIG_HOME=" + (home.path() / "config").string());
        options.environment->push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
        return std::make_unique<Subprocess>(argv, options);
    }

    // Waits for the line of a started desktop agent; false (with the output) when this start
    // found another agent of this user running, or nothing came.
    ::testing::AssertionResult started() const {
        if (process->waitForOutput("Korvel Agent läuft", kStartDeadline) &&
            process->output().find("läuft bereits") == std::string::npos) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no desktop agent of its own:\n"
                                             << process->output();
    }

    std::string mainWindow() const {
        std::vector<std::string> windows;
        waitUntil([&] { return !(windows = session.visibleWindows("^Korvel Agent$")).empty(); },
                  kStartDeadline);
        return windows.empty() ? std::string() : windows.front();
    }
};

// The windows of the agent that are mapped (window, tray icon, an open menu).
std::vector<std::string> agentWindows(const DesktopSession& session) {
    std::vector<std::string> windows;
    auto output =
        session.run({"xdotool", "search", "--onlyvisible", "--classname", "korvel-agent"});
    std::istringstream lines(output.value_or(""));
    for (std::string line; std::getline(lines, line);) windows.push_back(line);
    return windows;
}

// Ctrl+W, as the user types it into the focused window.
void closeWindow(const DesktopSession& session, const std::string& window) {
    session.run({"xdotool", "windowfocus", "--sync", window});
    session.run({"xdotool", "key", "--clearmodifiers", "ctrl+w"});
}

// Whether `window` is the topmost of the root window's children.
bool isTopmost(const DesktopSession& session, const std::string& window) {
    // xwininfo lists the children top to bottom, one "     0x… " line each.
    std::istringstream tree(session.run({"xwininfo", "-root", "-children"}).value_or(""));
    std::string top;
    for (std::string line; std::getline(tree, line) && top.empty();) {
        auto at = line.find_first_not_of(' ');
        if (at != std::string::npos && at >= 4 && line.compare(at, 2, "0x") == 0) {
            top = line.substr(at, line.find(' ', at) - at);
        }
    }
    return !top.empty() && std::stoul(top, nullptr, 16) == std::stoul(window);
}

TEST(DesktopProgram, XEmbedTrayDocksTheIconAndOpensTheMenu) {
    SKIP_WITHOUT(DesktopSession::Tray::xembed);
    DesktopSession session(DesktopSession::Tray::xembed);
    DesktopAgent agent(session);

    ASSERT_TRUE(agent.started());
    EXPECT_NE(agent.process->output().find("Symbol im Infobereich"), std::string::npos);
    auto window = agent.mainWindow();
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(session.mapState(window), "IsViewable");

    // The tray icon is the agent's other mapped window; docked, the tray host holds it.
    std::string icon;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const auto& w : agentWindows(session)) {
                if (session.parentOf(w) != session.rootWindow()) icon = w;
            }
            return !icon.empty();
        },
        kStartDeadline));

    auto before = agentWindows(session).size();
    session.run({"xdotool", "mousemove", "--window", icon, "5", "5", "click", "3"});
    EXPECT_TRUE(waitUntil([&] { return agentWindows(session).size() == before + 1; }))
        << "the right click opens the menu";
    session.run({"xdotool", "key", "Escape"});
    EXPECT_TRUE(waitUntil([&] { return agentWindows(session).size() == before; }));

    // Ctrl+W hides the window, a left click on the icon shows it again.
    closeWindow(session, window);
    ASSERT_TRUE(waitUntil([&] { return session.visibleWindows("^Korvel Agent$").empty(); }));
    session.run({"xdotool", "mousemove", "--window", icon, "5", "5", "click", "1"});
    EXPECT_TRUE(waitUntil([&] { return !session.visibleWindows("^Korvel Agent$").empty(); }));

    agent.process->stop();
    EXPECT_EQ(agent.process->waitForExit(), 0);
}

TEST(DesktopProgram, WithoutTrayASecondStartRaisesTheWindowAndClosingKeepsTheAgent) {
    SKIP_WITHOUT(DesktopSession::Tray::none);
    DesktopSession session(DesktopSession::Tray::none);
    DesktopAgent agent(session);
    ASSERT_TRUE(agent.started());
    EXPECT_NE(agent.process->output().find("läuft (Fenster)."), std::string::npos);
    auto window = agent.mainWindow();
    ASSERT_FALSE(window.empty());

    // Another program's window covers the agent's; a second start brings it to the top.
    SubprocessOptions inSession;
    inSession.environment = session.environment();
    Subprocess other({"xmessage", "-geometry", "600x600+0+0", "Ein anderes Fenster"}, inSession);
    ASSERT_TRUE(waitUntil([&] { return !session.visibleWindows("^xmessage$").empty(); }));
    ASSERT_TRUE(waitUntil([&] { return !isTopmost(session, window); }));
    auto second = agent.start({});
    EXPECT_EQ(second->waitForExit(kStartDeadline), 0);
    EXPECT_NE(second->output().find("läuft bereits"), std::string::npos) << second->output();
    EXPECT_TRUE(waitUntil([&] { return isTopmost(session, window); }));

    // Closing the window leaves the agent running, its status now on standard output.
    closeWindow(session, window);
    ASSERT_TRUE(waitUntil([&] { return session.visibleWindows("^Korvel Agent$").empty(); }));
    EXPECT_TRUE(agent.process->waitForOutput("Status: bereit – wartet auf Korvel"))
        << agent.process->output();
    EXPECT_FALSE(agent.process->hasExited());
    agent.start({})->waitForExit(kStartDeadline);
    EXPECT_TRUE(waitUntil([&] { return !session.visibleWindows("^Korvel Agent$").empty(); }));

    kill(agent.process->pid(), SIGTERM);
    EXPECT_EQ(agent.process->waitForExit(), 0);
    EXPECT_NE(agent.process->output().find("Korvel Agent beendet."), std::string::npos)
        << agent.process->output();
    EXPECT_TRUE(session.visibleWindows("^Korvel Agent$").empty());
}

// A DISPLAY that no X server answers (a stale one in an SSH session) does not end the program:
// it runs headless and says why.
TEST(DesktopProgram, UnreachableDisplayRunsHeadless) {
    TempDir home;
    platform::FileSecretStore(home.path() / "config" / "korvel-agent")
        .write("own:" + platform::SystemInfo::computerName(), kCode);
    SubprocessOptions options;
    options.environment = currentEnvironment();
    std::erase_if(*options.environment, [](const std::string& entry) {
        return entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0;
    });
    for (const auto& entry : {std::string("DISPLAY=:4999"), "HOME=" + home.path().string(),
                              "XDG_CONFIG_HOME=" + (home.path() / "config").string(),
                              "XDG_DATA_HOME=" + (home.path() / "data").string()}) {
        options.environment->push_back(entry);
    }
    Subprocess agent({kProgram, "--port", std::to_string(freePort())}, options);
    // Headless into a pipe: the code is set but not printed; --show-code reads the stored one.
    ASSERT_TRUE(agent.waitForOutput("Kopplungscode: gesetzt", kStartDeadline)) << agent.output();
    EXPECT_NE(agent.output().find("die Anzeige :4999 antwortet nicht"), std::string::npos)
        << agent.output();
    EXPECT_EQ(agent.output().find(kCode), std::string::npos) << agent.output();
    EXPECT_EQ(runProgram({kProgram, "--show-code"}, options).output, kCode + "\n");
    kill(agent.pid(), SIGTERM);
    EXPECT_EQ(agent.waitForExit(), 0) << agent.output();
}

// The text between `open` and the next `close` after `from`; empty when there is none.
std::string between(const std::string& text, const std::string& open, const std::string& close,
                    std::size_t from = 0) {
    auto at = text.find(open, from);
    if (at == std::string::npos) return {};
    at += open.size();
    auto end = text.find(close, at);
    return end == std::string::npos ? std::string() : text.substr(at, end - at);
}

// The menu as a StatusNotifier host reads it: "—" for a divider, "[x]"/"[ ]" for a toggle,
// "(off)" when not clickable; hidden items left out.
std::vector<std::string> exportedMenu(const DesktopSession& session) {
    auto items = session.run(
        {"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher", "--object-path",
         "/StatusNotifierWatcher", "--method", "org.freedesktop.DBus.Properties.Get",
         "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems"});
    // "(<[':1.8']>,)"; an item may also register as "service/path".
    auto service = between(items.value_or(""), "['", "'");
    service = service.substr(0, service.find('/'));
    if (service.empty()) return {};
    auto menuPath = session.run(
        {"gdbus", "call", "--session", "--dest", service, "--object-path", "/StatusNotifierItem",
         "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu"});
    auto path = between(menuPath.value_or(""), "'", "'");
    if (path.empty()) return {};
    // (uint32 1, (0, {…}, [<(8, {'enabled': <false>, 'label': <'…'>, …}, @av [])>, …]))
    auto layout =
        session.run({"gdbus", "call", "--session", "--dest", service, "--object-path", path,
                     "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    std::vector<std::string> lines;
    if (!layout) return lines;
    for (auto at = layout->find("<("); at != std::string::npos; at = layout->find("<(", at + 1)) {
        auto properties = between(*layout, "{", "}", at);
        auto has = [&](const std::string& text) {
            return properties.find(text) != std::string::npos;
        };
        if (has("'visible': <false>")) continue;
        if (has("'type': <'separator'>")) {
            lines.push_back("—");
            continue;
        }
        std::string line = between(properties, "'label': <'", "'>");
        if (has("'toggle-type'")) line = (has("'toggle-state': <1>") ? "[x] " : "[ ] ") + line;
        if (has("'enabled': <false>")) line += " (off)";
        lines.push_back(line);
    }
    return lines;
}

TEST(DesktopProgram, StatusNotifierMenuFollowsTheClients) {
    SKIP_WITHOUT(DesktopSession::Tray::statusNotifier);
    DesktopSession session(DesktopSession::Tray::statusNotifier);
    DesktopAgent agent(session);
    auto name = platform::SystemInfo::computerName();
    auto running = [&](const std::string& clients) {
        return std::vector<std::string>{"Agent „" + name + "“ läuft (off)",
                                        clients + " (off)",
                                        "Code kopieren",
                                        "—",
                                        "[x] Agent aktiv",
                                        "Fenster zeigen …",
                                        "—",
                                        "Beenden"};
    };
    ASSERT_TRUE(agent.started());
    std::vector<std::string> menu;
    ASSERT_TRUE(
        waitUntil([&] { return (menu = exportedMenu(session)) == running("Kein Gerät verbunden"); },
                  kStartDeadline))
        << ::testing::PrintToString(menu) << agent.process->output();

    auto key = AgentPairing::key(kCode);
    ASSERT_TRUE(key);
    auto client =
        PSKTestClient::connect(agent.port, std::vector<std::uint8_t>(key->begin(), key->end()),
                               std::string(AgentPairing::identity));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send("{\"cmd\":\"hello\",\"id\":\"1\"}\n"));
    ASSERT_TRUE(client->readLine());
    EXPECT_TRUE(waitUntil([&] {
        return (menu = exportedMenu(session)) == running("1 Gerät(e) verbunden");
    })) << ::testing::PrintToString(menu);

    client.reset();
    EXPECT_TRUE(waitUntil([&] {
        return (menu = exportedMenu(session)) == running("Kein Gerät verbunden");
    })) << ::testing::PrintToString(menu);
    agent.process->stop();
    EXPECT_EQ(agent.process->waitForExit(), 0);
}

}  // namespace
