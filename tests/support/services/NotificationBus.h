// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel::test {

class Subprocess;
class TempDir;

// A private session bus (dbus-daemon with privateBusConfig) with dbus-monitor watching it and,
// unless asked not to, a minimal notification server on it (services/notification_server.py,
// python3-dbus) that lists `capabilities` and records each Notify call. Everything it starts
// stops with it, and dies with the test process if that crashes.
class NotificationBus {
  public:
    struct Notification {
        std::string app, summary, body;
        bool operator==(const Notification&) const = default;
    };

    // Why such a bus cannot run here (a program or Python module missing); nothing when it can.
    static std::optional<std::string> unavailableReason();

    // Throws std::runtime_error when the bus, the monitor or the server does not come up.
    explicit NotificationBus(std::vector<std::string> capabilities, bool withServer = true);
    ~NotificationBus();
    NotificationBus(const NotificationBus&) = delete;
    NotificationBus& operator=(const NotificationBus&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS.
    const std::string& address() const { return address_; }

    // The Notify calls the server answered so far, in order.
    std::vector<Notification> notifications();
    // How many Notify method calls dbus-monitor has seen so far.
    std::size_t monitoredNotifyCalls();

  private:
    std::unique_ptr<TempDir> dir_;
    std::string address_;
    std::unique_ptr<Subprocess> bus_;
    std::unique_ptr<Subprocess> monitor_;
    std::unique_ptr<Subprocess> server_;
};

}  // namespace korvel::test
