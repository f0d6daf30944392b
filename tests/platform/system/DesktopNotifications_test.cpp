// SPDX-License-Identifier: Apache-2.0
// Desktop notifications over a private session bus with a real dbus-daemon and a minimal
// notification server (support/services/NotificationBus.h): text arrives as written whether or
// not the server reads markup in bodies, and a bus without a server offers no notifications.
#include "platform/system/DesktopNotifications.h"

#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/services/NotificationBus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

using test::NotificationBus;

TEST(DesktopNotifications, BodiesReachTheServerAsPlainTextWithOrWithoutMarkup) {
    if (auto reason = NotificationBus::unavailableReason()) GTEST_SKIP() << *reason;
    const std::string summary = "Korvel Agent: 198.18.16.0/24";
    const std::string body = "Neues Gerät: 198.18.16.20 (<b>drucker</b> & \"co\")";
    struct Case {
        const char* name;
        std::vector<std::string> capabilities;
        bool readsMarkup;
        std::string received;  // what a server gets: rendered as markup, it shows `body`
    };
    const Case cases[] = {
        {"plain server", {"body", "actions"}, false, body},
        {"markup server",
         {"body", "body-markup", "body-hyperlinks"},
         true,
         "Neues Gerät: 198.18.16.20 (&lt;b&gt;drucker&lt;/b&gt; &amp; \"co\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NotificationBus bus(c.capabilities);
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        auto notifications = platform::DesktopNotifications::connect("Korvel Agent");
        ASSERT_TRUE(notifications);
        EXPECT_EQ(notifications->serverReadsMarkup(), c.readsMarkup);
        ASSERT_TRUE(notifications->notify(summary, body));
        ASSERT_TRUE(test::waitUntil([&] { return !bus.notifications().empty(); },
                                    std::chrono::seconds(10)));
        EXPECT_EQ(
            bus.notifications(),
            (std::vector<NotificationBus::Notification>{{"Korvel Agent", summary, c.received}}));
        EXPECT_EQ(bus.monitoredNotifyCalls(), 1u);
    }
}

TEST(DesktopNotifications, NoServerOrNoBusMeansNoNotifications) {
    if (auto reason = NotificationBus::unavailableReason()) GTEST_SKIP() << *reason;
    {
        NotificationBus bus({}, /*withServer=*/false);
        test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", bus.address());
        EXPECT_FALSE(platform::DesktopNotifications::connect("Korvel Agent"));
    }
    test::TempDir empty;
    test::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS",
                            "unix:path=" + (empty.path() / "nobus").string());
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", empty.path().string());
    EXPECT_FALSE(platform::DesktopNotifications::connect("Korvel Agent"));
}

}  // namespace
}  // namespace korvel
