// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct sd_bus;

namespace korvel::platform {

// Desktop notifications through the notification server on the user's session bus
// (org.freedesktop.Notifications, over libsystemd's sd-bus). Every call blocks for a D-Bus
// round trip: call them off the I/O threads, from one thread at a time.
class DesktopNotifications {
  public:
    // The session bus of $DBUS_SESSION_BUS_ADDRESS (else the user's), when it has a notification
    // server that answers GetCapabilities; nothing otherwise.
    static std::unique_ptr<DesktopNotifications> connect(std::string applicationName);
    ~DesktopNotifications();
    DesktopNotifications(const DesktopNotifications&) = delete;
    DesktopNotifications& operator=(const DesktopNotifications&) = delete;

    // Shows `summary` and `body` as plain text: the summary is never markup, and the body is
    // escaped when the server reads markup in bodies (capability "body-markup"). False when
    // the call failed.
    bool notify(const std::string& summary, const std::string& body);

    bool serverReadsMarkup() const { return bodyMarkup_; }

  private:
    DesktopNotifications(sd_bus* bus, std::string applicationName, bool bodyMarkup);

    sd_bus* bus_;
    std::string applicationName_;
    bool bodyMarkup_;
};

// `text` with &, < and > as entities, so that a server that reads markup shows it as written.
std::string escapeNotificationMarkup(std::string_view text);

}  // namespace korvel::platform
