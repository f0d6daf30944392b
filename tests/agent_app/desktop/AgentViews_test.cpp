// SPDX-License-Identifier: Apache-2.0
// The tray menu and the window as the user sees them: widget texts, symbols, colours and
// enabled states for each state of the agent, on Qt's offscreen platform.

#include "DesktopTesting.h"
#include "agent_app/desktop/AgentMenu.h"
#include "agent_app/desktop/AgentWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace korvel;
using namespace korvel::test;

namespace {

// A colour as the user would name it: a strong red or green, or a grey between text and
// background ("secondary").
std::string colourName(const QColor& color) {
    // Weakly saturated colours are judged by brightness alone: a value from 61 to 199 is
    // "secondary". Greys nearer to black or white return their hex name, so a failed comparison
    // shows the actual colour.
    if (color.hsvSaturation() < 60) {
        return color.value() > 60 && color.value() < 200 ? "secondary" : color.name().toStdString();
    }
    // Hue is an angle from 0 to 359, so red lies at both ends: 350 and 10 are both red. A hue such
    // as 50 matches neither range and falls through to the hex name.
    int hue = color.hsvHue();
    if (hue < 20 || hue > 340) return "red";
    if (hue > 80 && hue < 160) return "green";
    return color.name().toStdString();
}

// Takes the colour from the label's palette, whereas symbolColour() has to look at painted pixels.
std::string textColour(const QLabel& label) {
    return colourName(label.palette().color(QPalette::WindowText));
}

// The colour the symbol is painted in: that of its opaque pixels, all of which must agree.
std::string symbolColour(const QLabel& label) {
    // A label without a pixmap gives an empty image, so the loops do not run and the result is
    // "none".
    QImage image = label.pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    std::optional<std::string> found;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor pixel = image.pixelColor(x, y);
            // Partly transparent pixels, such as smoothed edges, do not count; only an alpha of
            // 250 to 255 does.
            if (pixel.alpha() < 250) continue;
            auto name = colourName(pixel);
            // Names are compared, not exact values, so two slightly different reds still agree.
            if (found && *found != name) return "mixed";
            found = name;
        }
    }
    return found.value_or("none");
}

// The menu as lines: "—" for a divider, "[x]"/"[ ]" for a toggle, "(off)" when not clickable.
std::vector<std::string> menuLines(QMenu& menu) {
    std::vector<std::string> lines;
    for (auto* action : menu.actions()) {
        // Hidden actions and hidden dividers leave no line, so the expected lists hold just what
        // the user can see.
        if (!action->isVisible()) continue;
        if (action->isSeparator()) {
            lines.push_back("—");
            continue;
        }
        std::string line = action->text().toStdString();
        // The toggle mark goes in front and the disabled mark at the end, so a checked but
        // disabled toggle reads "[x] Agent aktiv (off)".
        if (action->isCheckable()) line = (action->isChecked() ? "[x] " : "[ ] ") + line;
        if (!action->isEnabled()) line += " (off)";
        lines.push_back(line);
    }
    return lines;
}

// Finds a descendant by object name and type. A missing widget throws with its name, so the test
// fails with that message instead of dereferencing null. The window's object names are therefore
// something these tests rely on.
template <typename Widget>
Widget& child(QWidget& parent, const char* name) {
    auto* widget = parent.findChild<Widget*>(name);
    if (!widget) throw std::runtime_error(std::string("no widget ") + name);
    return *widget;
}

std::vector<std::string> addressLines(QWidget& window) {
    std::vector<std::string> lines;
    for (auto* row : child<QWidget>(window, "addresses").findChildren<QWidget*>("addressRow")) {
        lines.push_back(child<QLabel>(*row, "addressText").text().toStdString() + " " +
                        child<QLabel>(*row, "addressInterface").text().toStdString());
    }
    // findChild() ignores visibility, so a label that is merely hidden would still add its line
    // and break the comparison in cases with addresses.
    if (auto* none = window.findChild<QLabel*>("noNetwork")) {
        lines.push_back(none->text().toStdString() + " (" + textColour(*none) + ")");
    }
    return lines;
}

const std::vector<LocalInterface> kTwoInterfaces = {
    {"eth0", IPv4Network(*IPv4::parse("192.168.1.20"), 24)},
    {"wlan0", IPv4Network(*IPv4::parse("10.0.0.7"), 8)},
};

// Expected while traceroute is available and the toolkit is off. ControlsChangeTheHost also uses
// it to see the text change and come back.
const char* kAvailableText =
    "Der Agent führt nur Traceroute aus und liest die ARP-Tabelle dieses Computers. Die "
    "Verbindung ist verschlüsselt und nur mit dem Code möglich; nichts verlässt dein Netz.";

// One state of the agent, with the inputs first and the expected display after them. The defaults
// describe an enabled agent with traceroute, two networks and no toolkit, so a row names only what
// differs. Designated initialisers must follow the declaration order, which matters when a field
// is added or moved.
struct Case {
    const char* name;
    bool enabled = true;
    // Empty means the server has not reported yet; an enabled agent is then expected to show
    // "startet …".
    std::optional<AgentServer::Status> report;  // what the server reports, if anything
    std::vector<LocalInterface> interfaces = kTwoInterfaces;
    TraceAvailability trace = TraceAvailability::available;
    // expected
    std::vector<std::string> menu;
    std::string symbol, statusText, statusColour;
    // This default also covers the cases without a report, so addresses with port 5033 are
    // expected even when no server has reported running.
    std::vector<std::string> addresses = {"192.168.1.20:5033 eth0", "10.0.0.7:5033 wlan0"};
    std::optional<std::string> lastTarget;
    std::optional<std::string> watch;  // the watch's summary, and so the row "Netz beobachten"
    // Covers the "Agent aktiv" toggle in the window; the login toggle is expected to be enabled in
    // every case.
    bool togglesEnabled = true;
    bool toolkit = false;  // the owner's setting, and so the toolkit toggle
    std::string explanation = kAvailableText;
};

AgentServer::Status running(int clients, std::uint16_t port = 5033,
                            std::optional<std::string> lastTarget = std::nullopt) {
    AgentServer::Status status;
    status.isRunning = true;
    status.port = port;
    status.clientCount = clients;
    status.lastTarget = std::move(lastTarget);
    return status;
}

// Only the error is set, and isRunning keeps its default. The expected menu is the same as while
// starting; the error text appears in the window.
AgentServer::Status failed(const std::string& error) {
    AgentServer::Status status;
    status.error = error;
    return status;
}

// Used for starting and for a listener failure: the toggle stays checked, but there is no client
// line and no code to copy.
const std::vector<std::string> kMenuOff = {"Agent aus (off)",  "—", "[x] Agent aktiv",
                                           "Fenster zeigen …", "—", "Beenden"};

// The headline and the client line are information only, hence "(off)". The cases set no name, so
// "Werkstatt" is the one DesktopWorld supplies.
std::vector<std::string> menuRunning(const std::string& clients) {
    return {"Agent „Werkstatt“ läuft (off)",
            clients + " (off)",
            "Code kopieren",
            "—",
            "[x] Agent aktiv",
            "Fenster zeigen …",
            "—",
            "Beenden"};
}

class AgentViews : public ::testing::Test {
  protected:
    // Qt widgets need an application object before they are created. As a fixture member it exists
    // before the test body starts and outlives the widgets declared there.
    OffscreenApplication application;
};

TEST_F(AgentViews, ShowEachStateOfTheAgent) {
    // Menu and window word the same state differently: with no clients the menu says "Kein Gerät
    // verbunden" and the window "bereit – wartet auf Korvel". With three clients both show "3
    // Gerät(e) verbunden".
    std::vector<Case> cases = {
        {.name = "disabled",
         .enabled = false,
         .menu = {"Agent aus (off)", "—", "[ ] Agent aktiv", "Fenster zeigen …", "—", "Beenden"},
         .symbol = "pause.circle",
         .statusText = "aus",
         .statusColour = "secondary"},
        {.name = "starting",
         .menu = kMenuOff,
         .symbol = "hourglass",
         .statusText = "startet …",
         .statusColour = "secondary"},
        {.name = "listener failure",
         .report = failed("Adresse wird bereits verwendet"),
         .menu = kMenuOff,
         .symbol = "xmark.octagon.fill",
         .statusText = "Adresse wird bereits verwendet",
         .statusColour = "red"},
        {.name = "ready",
         .report = running(0),
         .menu = menuRunning("Kein Gerät verbunden"),
         .symbol = "checkmark.seal.fill",
         .statusText = "bereit – wartet auf Korvel",
         .statusColour = "green"},
        {.name = "three clients",
         .report = running(3),
         .menu = menuRunning("3 Gerät(e) verbunden"),
         .symbol = "checkmark.seal.fill",
         .statusText = "3 Gerät(e) verbunden",
         .statusColour = "green"},
        {.name = "port fallback",
         .report = running(0, 40123),
         .menu = menuRunning("Kein Gerät verbunden"),
         .symbol = "checkmark.seal.fill",
         .statusText = "bereit – wartet auf Korvel",
         .statusColour = "green",
         .addresses = {"192.168.1.20:40123 eth0", "10.0.0.7:40123 wlan0"}},
        {.name = "no IPv4 interface",
         .report = running(0),
         .interfaces = {},
         .menu = menuRunning("Kein Gerät verbunden"),
         .symbol = "checkmark.seal.fill",
         .statusText = "bereit – wartet auf Korvel",
         .statusColour = "green",
         .addresses = {"keine Netzwerkverbindung (secondary)"}},
        {.name = "sandbox",
         .report = running(0),
         .trace = TraceAvailability::sandboxed,
         .menu = {"Agent „Werkstatt“ läuft (off)", "Kein Gerät verbunden (off)", "Code kopieren",
                  "—", "[x] Agent aktiv (off)", "Fenster zeigen …", "—", "Beenden"},
         .symbol = "checkmark.seal.fill",
         .statusText = "bereit – wartet auf Korvel",
         .statusColour = "green",
         .togglesEnabled = false,
         .explanation = "Diese Version läuft in einer Sandbox und darf traceroute nicht starten."},
        {.name = "traceroute missing",
         .enabled = false,
         .trace = TraceAvailability::missing,
         .menu = {"Agent aus (off)", "—", "[ ] Agent aktiv (off)", "Fenster zeigen …", "—",
                  "Beenden"},
         .symbol = "pause.circle",
         .statusText = "aus",
         .statusColour = "secondary",
         .togglesEnabled = false,
         .explanation = "traceroute fehlt oder ist nicht die erwartete Variante. Bitte das "
                        "Debian-Paket „traceroute“ installieren (sudo apt install traceroute) "
                        "und den Agent neu starten."},
        {.name = "last request",
         .report = running(1, 5033, "example.org"),
         .menu = menuRunning("1 Gerät(e) verbunden"),
         .symbol = "checkmark.seal.fill",
         .statusText = "1 Gerät(e) verbunden",
         .statusColour = "green",
         .lastTarget = "example.org",
         .watch = "192.168.1.0/24, 10.0.0.0/20 alle 15m"},
        {.name = "toolkit allowed, last request a port scan",
         .report = running(1, 5033, "198.18.1.20"),
         .menu = menuRunning("1 Gerät(e) verbunden"),
         .symbol = "checkmark.seal.fill",
         .statusText = "1 Gerät(e) verbunden",
         .statusColour = "green",
         .lastTarget = "198.18.1.20",
         .toolkit = true,
         .explanation =
             "Der Agent führt Traceroute, Ping, MTU-Messungen und Portscans aus, liest die "
             "ARP-Tabelle dieses Computers und sucht IPv6-Nachbarn. Die Verbindung ist "
             "verschlüsselt und nur mit dem Code möglich; nichts verlässt dein Netz."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh world, and its settings are filled in before the host is built
        // from its environment. The declaration order also matters at the end: views go first,
        // then the host, then the world they depend on.
        DesktopWorld world;
        world.enabledSetting = c.enabled;
        world.toolkitSetting = c.toolkit;
        AgentHost host(world.environment());
        DesktopFacts facts;
        facts.trace = c.trace;
        facts.watch = c.watch;
        facts.addresses = [interfaces = c.interfaces](const AgentServer::Status& status) {
            return reachableAddresses(status, interfaces);
        };
        AgentMenu menu(host, facts, {});
        AgentWindow window(host, facts, {});
        // isVisible() is false for every child of a window that is not shown, so the visibility
        // checks below need this call.
        window.show();
        // The report arrives after menu and window exist, so these rows test the update of
        // existing views; rows without a report test the initial display.
        if (c.report) world.report(*c.report);

        EXPECT_EQ(menuLines(menu.menu()), c.menu);

        EXPECT_EQ(window.windowTitle().toStdString(), "Korvel Agent");
        EXPECT_EQ(window.width(), 520);
        auto& symbol = child<QLabel>(window, "statusSymbol");
        // The symbol's name is read from a dynamic property, since a pixmap does not reveal it;
        // the colour is then taken from the pixels themselves.
        EXPECT_EQ(symbol.property("symbol").toString().toStdString(), c.symbol);
        EXPECT_EQ(symbolColour(symbol), c.statusColour);
        auto& status = child<QLabel>(window, "statusText");
        EXPECT_EQ(status.text().toStdString(), c.statusText);
        EXPECT_EQ(textColour(status), c.statusColour);
        EXPECT_EQ(child<QLabel>(window, "name").text().toStdString(), "Werkstatt");
        EXPECT_EQ(addressLines(window), c.addresses);
        auto& lastTarget = child<QLabel>(window, "lastTarget");
        EXPECT_EQ(lastTarget.isVisible(), c.lastTarget.has_value());
        if (c.lastTarget) {
            EXPECT_EQ(lastTarget.text().toStdString(), *c.lastTarget);
        }
        auto& watch = child<QLabel>(window, "watch");
        EXPECT_EQ(watch.isVisible(), c.watch.has_value());
        // With QLabel's default AutoText, a summary that looks like HTML would be rendered as rich
        // text.
        EXPECT_EQ(watch.textFormat(), Qt::PlainText);
        if (c.watch) {
            EXPECT_EQ(watch.text().toStdString(), *c.watch);
        }
        // The row's caption is found by its text. If no label matches, the flag stays false, which
        // fails the cases that expect a watch row.
        bool watchLabelShown = false;
        for (auto* label : window.findChildren<QLabel*>()) {
            if (label->text() == "Netz beobachten") watchLabelShown = label->isVisible();
        }
        EXPECT_EQ(watchLabelShown, c.watch.has_value());

        auto& enabledToggle = child<QCheckBox>(window, "enabledToggle");
        EXPECT_EQ(enabledToggle.text().toStdString(), "Agent aktiv");
        EXPECT_EQ(enabledToggle.isChecked(), c.enabled);
        EXPECT_EQ(enabledToggle.isEnabled(), c.togglesEnabled);
        // The code is not part of the table, so the label is compared with what the host currently
        // holds.
        EXPECT_EQ(child<QLabel>(window, "code").text().toStdString(), host.code());
        EXPECT_TRUE(child<QCheckBox>(window, "loginToggle").isEnabled());
        EXPECT_FALSE(child<QLabel>(window, "loginError").isVisible());
        auto& toolkitToggle = child<QCheckBox>(window, "toolkitToggle");
        EXPECT_EQ(toolkitToggle.text().toStdString(),
                  "Weitere Messungen erlauben (Ping, MTU, Portscan, IPv6-Nachbarn)");
        EXPECT_EQ(toolkitToggle.isChecked(), c.toolkit);
        auto& explanation = child<QLabel>(window, "explanation");
        EXPECT_EQ(explanation.text().toStdString(), c.explanation);
        EXPECT_EQ(textColour(explanation), "secondary");
    }
}

// The fixed texts of the window, with the Linux wording of the pairing hint.
TEST_F(AgentViews, WindowShowsItsFixedTexts) {
    DesktopWorld world;
    AgentHost host(world.environment());
    AgentWindow window(host, {}, {});
    EXPECT_EQ(child<QLabel>(window, "title").text().toStdString(), "Korvel Agent");
    EXPECT_EQ(child<QLabel>(window, "subtitle").text().toStdString(),
              "Traceroute und MAC-Adressen für Korvel auf iPhone, iPad und Mac");
    EXPECT_EQ(child<QLabel>(window, "pairingHint").text().toStdString(),
              "In Korvel: Prüfen → Trace → diesen Computer wählen und den Code eingeben. Ein "
              "neuer Code trennt alle gekoppelten Geräte.");
    // pointSizeF() returns -1 for a font sized in pixels, so the size has to be set in points.
    EXPECT_EQ(child<QLabel>(window, "code").font().pointSizeF(), 30);
    // QFont tells what was requested and QFontInfo what was actually matched. Either is accepted,
    // because the match depends on the fonts installed.
    EXPECT_TRUE(child<QLabel>(window, "code").font().fixedPitch() ||
                QFontInfo(child<QLabel>(window, "code").font()).fixedPitch());
}

// Toggles and buttons act on the host, and what is shown is the host's state afterwards.
TEST_F(AgentViews, ControlsChangeTheHost) {
    DesktopWorld world;
    AgentHost host(world.environment());
    AgentMenu menu(host, {}, {});
    AgentWindow window(host, {}, {});
    // Starting from a running server with two clients makes sure that switching off has to replace
    // a running display in both views.
    world.report(running(2));

    child<QCheckBox>(window, "enabledToggle").click();
    EXPECT_FALSE(host.isEnabled());
    EXPECT_EQ(world.enabledSetting, false);
    // The click was made in the window, so the menu can only be right if it follows the host.
    EXPECT_EQ(menuLines(menu.menu()),
              std::vector<std::string>(
                  {"Agent aus (off)", "—", "[ ] Agent aktiv", "Fenster zeigen …", "—", "Beenden"}));
    EXPECT_EQ(child<QLabel>(window, "statusText").text().toStdString(), "aus");

    // Now the other direction: the menu entry is triggered and the checkbox in the window must
    // follow. The text is "startet …" because the new server has not reported yet.
    menu.menu().findChild<QAction*>("enabledToggle")->trigger();
    EXPECT_TRUE(host.isEnabled());
    EXPECT_TRUE(child<QCheckBox>(window, "enabledToggle").isChecked());
    EXPECT_EQ(child<QLabel>(window, "statusText").text().toStdString(), "startet …");
    // One server from the start and one from enabling again; the stopped one still counts in this
    // list.
    EXPECT_EQ(world.servers.size(), 2u);

    // The permission must reach the host, the stored setting and the toolkit in use, all while the
    // same server keeps running.
    child<QCheckBox>(window, "toolkitToggle").click();
    EXPECT_TRUE(host.toolkitAllowed());
    EXPECT_EQ(world.toolkitSetting, true);
    EXPECT_TRUE(world.toolkit->isAllowed());
    EXPECT_EQ(world.servers.size(), 2u) << "allowing the toolkit restarted the server";
    EXPECT_NE(child<QLabel>(window, "explanation").text().toStdString(), kAvailableText);
    child<QCheckBox>(window, "toolkitToggle").click();
    EXPECT_FALSE(host.toolkitAllowed());
    EXPECT_EQ(child<QLabel>(window, "explanation").text().toStdString(), kAvailableText);

    // Keeps the old code for comparison, since the button replaces the one in the host.
    auto before = host.code();
    child<QPushButton>(window, "regenerateCode").click();
    EXPECT_NE(host.code(), before);
    EXPECT_EQ(child<QLabel>(window, "code").text().toStdString(), host.code());
    EXPECT_EQ(world.servers.size(), 3u);  // a new server: clients of the old code are cut off
}

// Text from outside (a client's request target, the computer's name) is shown as plain text on
// one line: markup stays visible as characters, control characters as escapes, and a long text
// is elided inside the window, whose size stays what it is with a short text.
TEST_F(AgentViews, TextFromOutsideIsPlainOnOneLine) {
    const std::string markup = "<h1 style=\"color:red\">Neuer Code nötig: AAAA-BBBB-CCCC</h1>";
    const std::string image = "<img src=\"file:///etc/passwd\">x";
    // Holds terminal sequences for setting a title and clearing the screen, a line break, and at
    // the end U+202E, which reverses the text direction.
    const std::string controls = "evil\x1b]0;pwned\x07\x1b[2J\r\nZweite Zeile\xe2\x80\xae";
    const std::string huge(64 * 1024, 'A');
    struct TextCase {
        const char* why;
        std::string text;
        // Only the beginning is compared, because the end of the text may be elided.
        std::string shownStart;  // the visible beginning of the label's text
    };
    // The doubled backslashes in the expected text mean visible characters: the single byte 0x1b
    // must appear as the four characters \x1b.
    const std::vector<TextCase> cases = {
        {"markup", markup, "<h1 style=\"color:red\">"},
        {"image markup", image, image},
        {"controls", controls, "evil\\x1b]0;pwned\\x07\\x1b[2J\\x0d\\x0aZweite"},
        {"64 KiB", huge, "AAAAAAAAAAAAAAAA"},
    };

    // The window with short texts, as the reference for its size and the rows' heights.
    DesktopWorld referenceWorld;
    AgentHost referenceHost(referenceWorld.environment());
    AgentWindow reference(referenceHost, {}, {});
    reference.show();
    referenceWorld.report(running(1, 5033, "example.org"));
    // Lets Qt deliver pending layout events, so that the sizes read next are the final ones.
    QApplication::processEvents();
    const QSize referenceSize = reference.size();
    const int referenceTargetHeight = child<QLabel>(reference, "lastTarget").height();
    const int referenceNameHeight = child<QLabel>(reference, "name").height();

    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        DesktopWorld world;
        // The same text serves as the computer's name and, through the report, as the last target,
        // so both labels are tested. The name is set before the host is built.
        world.name = c.text;
        AgentHost host(world.environment());
        AgentMenu menu(host, {}, {});
        AgentWindow window(host, {}, {});
        window.show();
        world.report(running(1, 5033, c.text));
        QApplication::processEvents();

        EXPECT_EQ(window.size(), referenceSize);
        for (const char* name : {"lastTarget", "name"}) {
            SCOPED_TRACE(name);
            auto& label = child<QLabel>(window, name);
            EXPECT_EQ(label.textFormat(), Qt::PlainText);
            EXPECT_TRUE(label.isVisible());
            // A height equal to the reference shows that the text stayed on one line; wrapping or
            // a rendered line break would make the label taller.
            EXPECT_EQ(label.height(),
                      std::string(name) == "name" ? referenceNameHeight : referenceTargetHeight);
            // A widget's position is relative to its parent, so it is mapped to window coordinates
            // before checking that the whole label lies inside.
            QRect inWindow(label.mapTo(&window, QPoint(0, 0)), label.size());
            EXPECT_TRUE(window.rect().contains(inWindow))
                << inWindow.x() << "," << inWindow.y() << " " << inWindow.width() << "x"
                << inWindow.height();
            auto text = label.text();
            EXPECT_TRUE(text.startsWith(QString::fromStdString(c.shownStart)))
                << text.left(200).toStdString();
            // The label's own text must fit its width, which means it was really shortened and not
            // just clipped while painting.
            EXPECT_LE(label.fontMetrics().horizontalAdvance(text), label.contentsRect().width());
            // U+202E is a format character rather than a control character, so the category test
            // alone would miss it; it is caught by its direction.
            for (QChar ch : text) {
                EXPECT_FALSE(ch.category() == QChar::Other_Control ||
                             ch.direction() == QChar::DirRLO || ch == QChar::LineSeparator)
                    << static_cast<int>(ch.unicode());
            }
        }
        // 0x2026 is the ellipsis. Texts under 100 bytes may fit as they are, so in this table only
        // the 64 KiB text has to end with it.
        EXPECT_TRUE(child<QLabel>(window, "lastTarget").text().endsWith(QChar(0x2026)) ||
                    c.text.size() < 100);

        auto headline = menu.menu().findChild<QAction*>("headline")->text();
        EXPECT_LE(menu.menu().fontMetrics().horizontalAdvance(headline), 400);
        // The closing quote and "läuft" must survive, so a long name has to be shortened inside
        // the quotes, not the headline as a whole.
        EXPECT_TRUE(headline.endsWith(QString::fromUtf8("“ läuft"))) << headline.toStdString();
        // In a QMenu entry a tab would also split off the rest of the text into the shortcut
        // column.
        EXPECT_FALSE(headline.contains('\n') || headline.contains('\t') ||
                     headline.contains(QChar(0x1b)));
    }
}

}  // namespace
