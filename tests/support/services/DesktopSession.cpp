// SPDX-License-Identifier: Apache-2.0
#include "support/services/DesktopSession.h"

#include "support/Subprocess.h"
#include "support/Wait.h"

#include <unistd.h>

#include <sstream>
#include <stdexcept>

namespace korvel::test {
namespace {

using namespace std::chrono_literals;

// Starts an X server and, depending on the tray kind, a D-Bus bus and a tray host as child
// processes, then inspects windows by running command line tools and reading their text. The
// constructor goes in a fixed order, since the tray host needs the display and the bus address
// that the earlier processes print. environment() turns these two into variables, run() starts a
// tool with them, and the window queries are built on run(). A query that fails gives an empty
// result, while a failed start or screenshot throws.
constexpr auto kStartDeadline = 20s;

// The tools that each kind of session needs come first, then those of the chosen tray: four
// programs for none, five for xembed, seven for statusNotifier.
std::vector<std::string> programsFor(DesktopSession::Tray tray) {
    std::vector<std::string> programs = {"Xvfb", "xdotool", "xwininfo", "xmessage"};
    if (tray == DesktopSession::Tray::xembed) programs.push_back("trayer");
    if (tray == DesktopSession::Tray::statusNotifier) {
        programs.insert(programs.end(), {"dbus-daemon", "status-notifier-watcher", "gdbus"});
    }
    return programs;
}

// The value after "<label>" on xwininfo's line that holds it.
std::string xwininfoField(const std::string& output, const std::string& label) {
    // The first match counts, so a label must be specific enough not to occur earlier in the
    // output.
    auto at = output.find(label);
    if (at == std::string::npos) return {};
    at += label.size();
    // The value ends at the first space or newline: "Parent window id: 0x1e3 (the root window)"
    // gives "0x1e3". When neither follows, end is npos and substr takes the rest.
    auto end = output.find_first_of(" \n", at);
    return output.substr(at, end - at);
}

}  // namespace

std::optional<std::string> DesktopSession::unavailableReason(Tray tray) {
    for (const auto& program : programsFor(tray)) {
        if (!findProgram(program)) {
            return program + " is not installed (scripts/install-deps installs it)";
        }
    }
    return std::nullopt;
}

DesktopSession::DesktopSession(Tray tray) {
    // A test that did not ask first gets the name of the missing program here, before anything is
    // started.
    if (auto reason = unavailableReason(tray)) throw std::runtime_error(*reason);
    SubprocessOptions quiet;
    quiet.errors = Output::discard();
    // -displayfd: the server picks a free display and prints its number when it is ready.
    xserver_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                                 "-nolisten", "tcp", "-noreset"},
        quiet);
    auto number = xserver_->readLine(kStartDeadline);
    if (!number || number->empty()) throw std::runtime_error("Xvfb did not start");
    // "99" becomes ":99", the form DISPLAY takes. environment() reads this member, so it must be
    // set before the first run().
    display_ = ":" + *number;

    // Only StatusNotifier works over D-Bus. The other kinds leave busAddress_ empty, which
    // environment() replaces with a path where no bus listens.
    if (tray == Tray::statusNotifier) {
        SubprocessOptions busOptions;
        busOptions.errors = Output::discard();
        // With --nofork the daemon stays the direct child, so stopping the Subprocess stops the
        // bus itself.
        bus_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--print-address=1"},
            busOptions);
        auto address = bus_->readLine(kStartDeadline);
        if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
        busAddress_ = *address;
    }

    SubprocessOptions inSession;
    // This is a snapshot of display_ and busAddress_, so it must come after both have been read.
    inSession.environment = environment();
    inSession.output = Output::discard();
    inSession.errors = Output::discard();
    if (tray == Tray::xembed) {
        trayHost_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"trayer", "--edge", "top", "--align", "right", "--width", "10",
                                     "--height", "32", "--SetDockType", "false", "--transparent",
                                     "false"},
            inSession);
        // trayer maps its panel once it holds the tray selection.
        if (!waitUntil([&] { return !visibleWindows("^panel$").empty(); }, kStartDeadline)) {
            throw std::runtime_error("trayer did not map its panel");
        }
    } else if (tray == Tray::statusNotifier) {
        trayHost_ = std::make_unique<Subprocess>(
            std::vector<std::string>{"status-notifier-watcher"}, inSession);
        // gdbus prints "(true,)" or "(false,)", so a search for "true" tells them apart. A failed
        // call counts as not owned yet and is repeated until the deadline.
        auto owned = [&] {
            auto answer =
                run({"gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                     "--object-path", "/org/freedesktop/DBus", "--method",
                     "org.freedesktop.DBus.NameHasOwner", "org.kde.StatusNotifierWatcher"});
            return answer && answer->find("true") != std::string::npos;
        };
        // The registration below is a call to this very name, so it has to wait until the watcher
        // owns it.
        if (!waitUntil(owned, kStartDeadline)) {
            throw std::runtime_error("status-notifier-watcher did not take its bus name");
        }
        // A panel registers itself as the host that shows the items; Qt exports its icon and
        // menu only once a host is registered. The watcher keeps the registration.
        if (!run({"gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                  "--object-path", "/StatusNotifierWatcher", "--method",
                  "org.kde.StatusNotifierWatcher.RegisterStatusNotifierHost",
                  "org.kde.StatusNotifierHost-" + std::to_string(getpid())})) {
            throw std::runtime_error("no StatusNotifier host could be registered");
        }
    }
}

DesktopSession::~DesktopSession() {
    // Clients go before the servers they are connected to, so the tray host does not lose its bus
    // or display while it still runs.
    trayHost_.reset();
    bus_.reset();
    xserver_.reset();
}

std::vector<std::string> DesktopSession::environment() const {
    std::vector<std::string> result;
    for (auto& entry : currentEnvironment()) {
        // The "=" in each prefix keeps longer names such as DISPLAY_X. An inherited
        // WAYLAND_DISPLAY or QT_QPA_PLATFORM could make Qt pick another platform than this X
        // server.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0 ||
            entry.rfind("QT_QPA_PLATFORM=", 0) == 0) {
            continue;
        }
        result.push_back(entry);
    }
    result.push_back("DISPLAY=" + display_);
    // Qt's D-Bus tray keeps a few objects to the end of the process, which LeakSanitizer
    // would report as the program's leaks.
    std::string suppressions =
        "suppressions=" KORVEL_TEST_SUPPORT_DIR "/services/qt-dbus.lsan.supp";
    bool merged = false;
    for (auto& entry : result) {
        if (entry.rfind("LSAN_OPTIONS=", 0) == 0) {
            // Options are separated by colons, so the tester's own stay in force:
            // "LSAN_OPTIONS=verbosity=1" becomes "LSAN_OPTIONS=verbosity=1:suppressions=...".
            entry += ":" + suppressions;
            merged = true;
        }
    }
    if (!merged) result.push_back("LSAN_OPTIONS=" + suppressions);
    // Without a bus of the session's own, Qt must not find the tester's desktop bus.
    result.push_back("DBUS_SESSION_BUS_ADDRESS=" +
                     busAddress_.value_or("unix:path=/nonexistent/korvel-no-bus"));
    return result;
}

std::optional<std::string> DesktopSession::run(std::vector<std::string> argv) const {
    SubprocessOptions options;
    options.environment = environment();
    options.errors = Output::discard();
    auto result = runProgram(std::move(argv), options, 10s);
    // A tool that is missing or killed after the 10 seconds has exit code -1, so it gives nothing
    // as well.
    if (result.exitCode != 0) return std::nullopt;
    return result.output;
}

std::vector<std::string> DesktopSession::visibleWindows(const std::string& pattern) const {
    std::vector<std::string> windows;
    auto output = run({"xdotool", "search", "--onlyvisible", "--name", pattern});
    // A failed search looks the same as no match, which lets the constructor poll this while
    // trayer is still starting.
    if (!output) return windows;
    std::istringstream lines(*output);
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) windows.push_back(line);
    }
    return windows;
}

std::string DesktopSession::mapState(const std::string& window) const {
    auto output = run({"xwininfo", "-id", window});
    return output ? xwininfoField(*output, "Map State: ") : std::string();
}

std::string DesktopSession::parentOf(const std::string& window) const {
    auto output = run({"xwininfo", "-children", "-id", window});
    // xwininfo prints the ids of the window itself and of the root window too; the full label
    // picks the parent's line.
    return output ? xwininfoField(*output, "Parent window id: ") : std::string();
}

std::string DesktopSession::rootWindow() const {
    auto output = run({"xwininfo", "-root"});
    return output ? xwininfoField(*output, "Window id: ") : std::string();
}

void DesktopSession::screenshot(const std::string& path) const {
    // import writes the file itself, so only its success matters here and its output is dropped.
    if (!run({"import", "-window", "root", path})) {
        throw std::runtime_error("import could not take a screenshot");
    }
}

}  // namespace korvel::test
