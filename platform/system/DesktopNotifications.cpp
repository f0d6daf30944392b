// SPDX-License-Identifier: Apache-2.0
#include "platform/system/DesktopNotifications.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <utility>

namespace korvel::platform {
namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// A server that does not answer within this is taken as absent; the watch must not wait long.
constexpr std::uint64_t kCallTimeoutMicroseconds = 5'000'000;

// Whether the server lists "body-markup"; nothing when the call failed.
int readsBodyMarkup(sd_bus* bus) {
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int result =
        sd_bus_message_new_method_call(bus, &call, kService, kPath, kInterface, "GetCapabilities");
    if (result >= 0) result = sd_bus_call(bus, call, kCallTimeoutMicroseconds, &error, &reply);
    bool markup = false;
    if (result >= 0) result = sd_bus_message_enter_container(reply, 'a', "s");
    while (result >= 0) {
        const char* capability = nullptr;
        result = sd_bus_message_read_basic(reply, 's', &capability);
        if (result <= 0) break;
        if (std::string_view(capability) == "body-markup") markup = true;
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    if (result < 0) return -1;
    return markup ? 1 : 0;
}

}  // namespace

std::unique_ptr<DesktopNotifications> DesktopNotifications::connect(std::string applicationName) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_user(&bus) < 0) return nullptr;
    int markup = readsBodyMarkup(bus);
    if (markup < 0) {
        sd_bus_flush_close_unref(bus);
        return nullptr;
    }
    return std::unique_ptr<DesktopNotifications>(
        new DesktopNotifications(bus, std::move(applicationName), markup == 1));
}

DesktopNotifications::DesktopNotifications(sd_bus* bus, std::string applicationName,
                                           bool bodyMarkup)
    : bus_(bus), applicationName_(std::move(applicationName)), bodyMarkup_(bodyMarkup) {}

DesktopNotifications::~DesktopNotifications() {
    sd_bus_flush_close_unref(bus_);
}

bool DesktopNotifications::notify(const std::string& summary, const std::string& body) {
    const std::string shownBody = bodyMarkup_ ? escapeNotificationMarkup(body) : body;
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout)
    int result = sd_bus_message_new_method_call(bus_, &call, kService, kPath, kInterface, "Notify");
    if (result >= 0) {
        result = sd_bus_message_append(call, "susss", applicationName_.c_str(), std::uint32_t{0},
                                       "network-wired", summary.c_str(), shownBody.c_str());
    }
    if (result >= 0) result = sd_bus_message_append(call, "as", 0);
    if (result >= 0) result = sd_bus_message_append(call, "a{sv}", 0);
    if (result >= 0) result = sd_bus_message_append(call, "i", std::int32_t{-1});
    if (result >= 0) result = sd_bus_call(bus_, call, kCallTimeoutMicroseconds, &error, &reply);
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return result >= 0;
}

std::string escapeNotificationMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

}  // namespace korvel::platform
