// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

// systemd's service manager, for a program started as a Type=notify service: the readiness
// notification and the watchdog (sd_notify, NOTIFY_SOCKET). Outside such a service every call
// does nothing.
namespace korvel::platform::ServiceManager {

// Sends `state` ("READY=1", "WATCHDOG=1", "STATUS=…", lines joined by "\n"). False when no
// service manager listens or the message could not be sent.
bool notify(std::string_view state);

// The watchdog's interval when the service manager asks this process for pings
// (WatchdogSec=, WATCHDOG_USEC and WATCHDOG_PID); nothing otherwise.
std::optional<std::chrono::microseconds> watchdogInterval();

// Pings the watchdog at half its interval while it lives. Each ping starts from a timer on the
// runtime's io_context and is sent by `relay` (which may hand it to another loop, such as the
// program's main thread, and drop it when that loop has ended), so that a hung I/O loop or a
// hung relay loop stops the pings and the service manager restarts the program.
class WatchdogPinger {
  public:
    using Relay = std::function<void(std::function<void()> ping)>;
    WatchdogPinger(Runtime& runtime, std::chrono::microseconds interval, Relay relay);
    ~WatchdogPinger();
    WatchdogPinger(const WatchdogPinger&) = delete;
    WatchdogPinger& operator=(const WatchdogPinger&) = delete;

  private:
    TaskHandle task_;
};

}  // namespace korvel::platform::ServiceManager
