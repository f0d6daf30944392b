// SPDX-License-Identifier: Apache-2.0
#include "platform/system/ServiceManager.h"

#include <systemd/sd-daemon.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <string>

namespace korvel::platform::ServiceManager {

bool notify(std::string_view state) {
    std::string text(state);
    return ::sd_notify(0, text.c_str()) > 0;
}

std::optional<std::chrono::microseconds> watchdogInterval() {
    std::uint64_t microseconds = 0;
    if (::sd_watchdog_enabled(0, &microseconds) <= 0 || microseconds == 0) return std::nullopt;
    return std::chrono::microseconds(microseconds);
}

WatchdogPinger::WatchdogPinger(Runtime& runtime, std::chrono::microseconds interval, Relay relay) {
    task_ = spawnTask(runtime, [interval, relay](TaskHandle task) -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        // A timer that fired just before the cancellation relays no further ping.
        while (!task.isCancelled()) {
            relay([] { notify("WATCHDOG=1"); });
            timer.expires_after(interval / 2);
            co_await timer.async_wait(asio::use_awaitable);
        }
    });
}

WatchdogPinger::~WatchdogPinger() {
    task_.cancel();
}

}  // namespace korvel::platform::ServiceManager
