// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

class Subprocess;

// A private session bus with gnome-keyring's Secret Service, in a temporary HOME, for tests.
//
// For its lifetime the test process (and the children it starts) use this bus as their session
// bus and the temporary directory as HOME and XDG base directories. The bus activates nothing:
// no prompter can start on it, so a locked keyring stays locked, as on a machine without a
// desktop. The bus socket has one path per test process, since GLib keeps its session bus
// connection for the whole process.
//
// The keyring starts unlocked (its login keyring gets a password on the command line's stdin)
// and can be locked, stopped and started again. Every process is gone after destruction.
class SecretServiceSession {
  public:
    // Why no session can run here (a program missing); nothing when one can.
    static std::optional<std::string> unavailableReason();

    // Starts the bus (not the keyring). Throws std::runtime_error when it does not come up.
    SecretServiceSession();
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    const std::filesystem::path& home() const { return home_.path(); }

    // Starts gnome-keyring-daemon with an unlocked login keyring and waits until it owns the
    // Secret Service name.
    void startKeyring();
    // Locks the login keyring.
    void lockKeyring();
    void stopKeyring();

    // The secret stored for the attributes service and account, read with secret-tool.
    std::optional<std::string> lookup(const std::string& service, const std::string& account);

  private:
    std::string busAddress() const;
    std::string dbusSend(std::vector<std::string> arguments);

    TempDir home_;
    std::filesystem::path busDirectory_;
    std::vector<std::unique_ptr<ScopedEnv>> environment_;
    std::unique_ptr<Subprocess> bus_;
    std::unique_ptr<Subprocess> keyring_;
};

}  // namespace korvel::test
