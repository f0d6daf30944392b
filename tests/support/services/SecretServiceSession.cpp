// SPDX-License-Identifier: Apache-2.0
#include "support/services/SecretServiceSession.h"

#include "support/Subprocess.h"
#include "support/Wait.h"
#include "support/services/PrivateBus.h"

#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace korvel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets up a private session bus and a temporary home for the whole test process by changing its
// environment, then runs a keyring daemon on that bus on request. The constructor writes the bus
// configuration, switches the variables and starts the bus; startKeyring() must follow before
// secrets can be looked up. dbus-send and secret-tool find the bus through the changed
// environment, not through an argument. Starting and stopping the keyring both poll the bus for
// the owner of the Secret Service name, since the state of the process alone does not show it.
constexpr const char* kPassword = "korvel-test";

}  // namespace

std::optional<std::string> SecretServiceSession::unavailableReason() {
    for (const char* program :
         {"dbus-daemon", "dbus-send", "gnome-keyring-daemon", "secret-tool"}) {
        if (!findProgram(program)) {
            return std::string(program) + " is missing (scripts/install-deps installs it)";
        }
    }
    return std::nullopt;
}

SecretServiceSession::SecretServiceSession()
    : busDirectory_(fs::temp_directory_path() /
                    ("korvel-session-bus-" + std::to_string(getpid()))) {
    // An existing directory is no error, so a second session in the same process can use the same
    // path.
    fs::create_directories(busDirectory_);
    fs::create_directories(home() / "run");
    // The XDG base directory rules want the runtime directory to be accessible to its owner only.
    fs::permissions(home() / "run", fs::perms::owner_all);
    {
        // The block closes the stream, so the configuration is on disk before dbus-daemon opens
        // it.
        std::ofstream config(busDirectory_ / "bus.conf");
        config << privateBusConfig("session", busDirectory_ / "bus");
    }
    // A socket file left at this fixed path by an earlier bus would make the new one fail to bind.
    fs::remove(busDirectory_ / "bus");
    // The variables change before the bus starts, so the bus and every later child inherit them.
    environment_.push_back(std::make_unique<ScopedEnv>("HOME", home().string()));
    environment_.push_back(
        std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (home() / "config").string()));
    environment_.push_back(
        std::make_unique<ScopedEnv>("XDG_DATA_HOME", (home() / "data").string()));
    environment_.push_back(
        std::make_unique<ScopedEnv>("XDG_RUNTIME_DIR", (home() / "run").string()));
    environment_.push_back(std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", busAddress()));
    environment_.push_back(std::make_unique<ScopedEnv>("DISPLAY", std::nullopt));
    environment_.push_back(std::make_unique<ScopedEnv>("WAYLAND_DISPLAY", std::nullopt));
    // The bus prints its address once it listens; that line is the signal to go on.
    bus_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"dbus-daemon",
                                 "--config-file=" + (busDirectory_ / "bus.conf").string(),
                                 "--nofork", "--nopidfile", "--print-address=1"},
        SubprocessOptions{.errors = Output::discard()});
    if (!bus_->readLine(30s)) {
        bus_.reset();
        throw std::runtime_error("dbus-daemon did not start");
    }
}

SecretServiceSession::~SecretServiceSession() {
    // The keyring is a client of the bus and stops first. The variables are given up only after
    // both processes, and the bus directory goes last because the socket is in it.
    keyring_.reset();
    bus_.reset();
    environment_.clear();
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(busDirectory_, ignored);
}

std::string SecretServiceSession::busAddress() const {
    return "unix:path=" + (busDirectory_ / "bus").string();
}

std::string SecretServiceSession::dbusSend(std::vector<std::string> arguments) {
    // --print-reply makes dbus-send wait for the answer and print it; the callers search that
    // text.
    std::vector<std::string> argv = {"dbus-send", "--session", "--print-reply"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgramOrThrow(argv);
}

void SecretServiceSession::startKeyring() {
    // A second call while a keyring is held does nothing; stopKeyring() clears the pointer so that
    // it can start again.
    if (keyring_) return;
    keyring_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"gnome-keyring-daemon", "--foreground", "--unlock",
                                 "--components=secrets"},
        SubprocessOptions{.input = true});
    keyring_->write(kPassword);
    // The daemon reads the password up to the end of its input, so without this it would keep
    // waiting. No newline is sent, as it would become part of the password.
    keyring_->closeInput();
    bool owned = waitUntil(
        [&] {
            // dbus-send prints the answer as "boolean true" or "boolean false". The question goes
            // to the bus itself, so it can be answered before the keyring is there.
            return dbusSend({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"})
                       .find("boolean true") != std::string::npos;
        },
        30s);
    if (!owned)
        throw std::runtime_error("gnome-keyring-daemon did not start: " + keyring_->output());
}

void SecretServiceSession::lockKeyring() {
    // This locks just the collection named login; the daemon keeps running and keeps its bus name.
    dbusSend({"--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
              "org.freedesktop.Secret.Service.Lock",
              "array:objpath:/org/freedesktop/secrets/collection/login"});
}

void SecretServiceSession::stopKeyring() {
    keyring_.reset();
    // Waiting for the name to be free keeps a following startKeyring() from taking the old owner
    // for the new one. With no keyring running, the first answer already ends the wait.
    waitUntil(
        [&] {
            return dbusSend({"--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"})
                       .find("boolean false") != std::string::npos;
        },
        10s);
}

std::optional<std::string> SecretServiceSession::lookup(const std::string& service,
                                                        const std::string& account) {
    auto result = runProgram({"secret-tool", "lookup", "service", service, "account", account});
    // secret-tool also exits with an error when no item matches, so nothing can mean either no
    // such secret or a failed lookup.
    if (result.exitCode != 0) return std::nullopt;
    return result.output;
}

}  // namespace korvel::test
