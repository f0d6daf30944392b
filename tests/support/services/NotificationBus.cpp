// SPDX-License-Identifier: Apache-2.0
#include "support/services/NotificationBus.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/services/PrivateBus.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvel::test {
namespace {

// Runs a private bus with a monitor and an optional notification server as child processes, and
// learns what happened on the bus from the text they print. The constructor starts them in that
// order and waits for a sign of readiness from each, so the monitor already watches when the
// server and the test's clients connect. notifications() reads the server's output and
// monitoredNotifyCalls() the monitor's, both through outputSoFar(), which gathers new text first.
constexpr auto kStartDeadline = std::chrono::seconds(20);
const std::string kServerScript = KORVEL_TEST_SUPPORT_DIR "/services/notification_server.py";
// Debian's interpreter, which has python3-dbus and python3-gi, whatever else is first in PATH.
const std::string kPython = "/usr/bin/python3";

// Reads what the child has printed so far without waiting for anything in particular.
const std::string& outputSoFar(Subprocess& process) {
    // The awaited byte is not expected in the output, so this reads whatever arrives within 50 ms
    // and then gives up. Text printed later is seen only by a later call.
    process.waitForOutput("\x01", std::chrono::milliseconds(50));
    return process.output();
}

}  // namespace

std::optional<std::string> NotificationBus::unavailableReason() {
    for (const char* program : {"dbus-daemon", "dbus-monitor"}) {
        if (!findProgram(program)) return std::string(program) + " is not installed";
    }
    // Importing the modules with the same interpreter that runs the server shows whether it can
    // start; finding the interpreter alone would not.
    auto modules = runProgram(
        {kPython, "-c", "import dbus, dbus.service, dbus.mainloop.glib; import gi.repository"});
    if (modules.exitCode != 0) {
        return "python3-dbus and python3-gi are not installed for " + kPython;
    }
    return std::nullopt;
}

NotificationBus::NotificationBus(std::vector<std::string> capabilities, bool withServer)
    : dir_(std::make_unique<TempDir>()) {
    auto config = dir_->path() / "bus.conf";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // dbus-daemon reads it.
    std::ofstream(config) << privateBusConfig("session", dir_->path() / "bus");
    bus_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                 "--print-address=1"},
        SubprocessOptions{.errors = Output::discard()});
    auto address = bus_->readLine(kStartDeadline);
    if (!address || address->empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = *address;

    monitor_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-monitor", "--address", address_},
        SubprocessOptions{.errors = Output::discard()});
    // The monitor prints the bus's NameAcquired/NameLost for itself once it watches.
    if (!monitor_->waitForOutput("member=NameLost", kStartDeadline)) {
        throw std::runtime_error("dbus-monitor did not start: " + monitor_->output());
    }
    // server_ stays null in this case, and notifications() then returns an empty list.
    if (!withServer) return;
    std::string list;
    // The script takes one comma-separated argument: {"body", "actions"} becomes "body,actions",
    // and no capabilities become an empty argument.
    for (const auto& capability : capabilities) list += (list.empty() ? "" : ",") + capability;
    server_ = std::make_unique<Subprocess>(
        std::vector<std::string>{kPython, kServerScript, address_, list},
        SubprocessOptions{.errors = Output::discard()});
    if (!server_->waitForOutput("ready\n", kStartDeadline)) {
        throw std::runtime_error("the notification server did not start: " + server_->output());
    }
}

NotificationBus::~NotificationBus() {
    // The server and the monitor are clients of the bus, so they stop before it.
    server_.reset();
    monitor_.reset();
    bus_.reset();
}

std::vector<NotificationBus::Notification> NotificationBus::notifications() {
    std::vector<Notification> found;
    if (!server_) return found;
    std::istringstream lines(outputSoFar(*server_));
    for (std::string line; std::getline(lines, line);) {
        // Lines such as "ready" are not records; each record is a JSON object on a line of its
        // own.
        if (line.empty() || line.front() != '{') continue;
        // With exceptions off, a line that is still incomplete parses to a discarded value, which
        // the next check skips.
        auto object = nlohmann::json::parse(line, nullptr, false);
        if (!object.is_object()) continue;
        found.push_back(
            {object.value("app", ""), object.value("summary", ""), object.value("body", "")});
    }
    return found;
}

std::size_t NotificationBus::monitoredNotifyCalls() {
    const std::string& text = outputSoFar(*monitor_);
    std::size_t count = 0;
    // The newline makes the member name end here, so a longer name that starts with Notify is not
    // counted.
    const std::string call = "member=Notify\n";
    for (auto at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
        ++count;
    }
    return count;
}

}  // namespace korvel::test
