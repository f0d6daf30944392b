// SPDX-License-Identifier: Apache-2.0
// The service manager's notify protocol against a datagram socket of the test's own, as
// systemd offers it to a Type=notify service through NOTIFY_SOCKET.
#include "platform/system/ServiceManager.h"

#include "support/SharedRuntime.h"
#include "support/TempDir.h"
#include "support/fakes/NotifySocket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

using namespace korvel::platform;
using korvel::test::NotifySocket;
using korvel::test::ScopedEnv;

// Checks the states, the watchdog interval and the watchdog pings that ServiceManager bases on
// environment variables. Each test sets these through ScopedEnv before the calls that read them.
// NotifySocket plays the manager's side: receive() waits up to a given time for a message, and an
// empty result means that none came. The pinger test runs on the shared runtime and steers the
// pings through a relay function that it can switch off.
TEST(ServiceManager, SendsStatesToTheNotifySocketAndNothingWithoutOne) {
    {
        ScopedEnv none("NOTIFY_SOCKET", std::nullopt);
        EXPECT_FALSE(ServiceManager::notify("READY=1"));
    }
    NotifySocket manager;
    ScopedEnv socket("NOTIFY_SOCKET", manager.path().string());
    EXPECT_TRUE(ServiceManager::notify("READY=1"));
    EXPECT_EQ(manager.receive(std::chrono::seconds(5)), "READY=1");
    EXPECT_TRUE(ServiceManager::notify("STATUS=läuft\nREADY=1"));
    EXPECT_EQ(manager.receive(std::chrono::seconds(5)), "STATUS=läuft\nREADY=1");
}

// An interval counts only if the pid is this process's own or absent: 200000 with the own pid
// gives 200000 microseconds, with pid + 1 nothing. A missing, zero or non-numeric time gives
// nothing either.
TEST(ServiceManager, TakesTheWatchdogIntervalMeantForThisProcessOnly) {
    struct Case {
        std::optional<std::string> microseconds, pid;
        std::optional<std::chrono::microseconds> interval;
    };
    const std::string own = std::to_string(::getpid());
    const Case cases[] = {
        {"200000", own, std::chrono::microseconds(200000)},
        {"200000", std::nullopt, std::chrono::microseconds(200000)},
        {"200000", std::to_string(::getpid() + 1), std::nullopt},
        {std::nullopt, own, std::nullopt},
        {"0", own, std::nullopt},
        {"soon", own, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.microseconds.value_or("-") + " " + test.pid.value_or("-"));
        ScopedEnv usec("WATCHDOG_USEC", test.microseconds);
        ScopedEnv pid("WATCHDOG_PID", test.pid);
        EXPECT_EQ(ServiceManager::watchdogInterval(), test.interval);
    }
}

TEST(ServiceManager, PingsTheWatchdogOnlyWhileTheRelayPassesThePingsOn) {
    NotifySocket manager;
    ScopedEnv socket("NOTIFY_SOCKET", manager.path().string());
    // Atomic, because the relay may run on a runtime thread while the test changes the flag. It is
    // declared before the pinger so that it outlives the callback referring to it.
    std::atomic<bool> relaying{true};
    {
        ServiceManager::WatchdogPinger pinger(korvel::test::sharedRuntime(),
                                              std::chrono::milliseconds(100),
                                              [&relaying](std::function<void()> ping) {
                                                  // The ping goes out only when the relay calls it, so
                                                  // dropping the callback acts like a part of the
                                                  // program that hangs.
                                                  if (relaying) ping();
                                              });
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(manager.receive(std::chrono::seconds(5)), "WATCHDOG=1") << "ping " << i;
        }
        relaying = false;
        // A ping relayed just before may still be on its way.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        manager.drain();
        // 500 ms is several times the pinger's 100 ms, so silence here is more than a gap between
        // two pings.
        EXPECT_EQ(manager.receive(std::chrono::milliseconds(500)), std::nullopt)
            << "a relay that hangs stops the pings";
        relaying = true;
        EXPECT_EQ(manager.receive(std::chrono::seconds(5)), "WATCHDOG=1");
    }
    // The pinger is destroyed by now; the pause and drain() remove a ping that was already under
    // way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    manager.drain();
    EXPECT_EQ(manager.receive(std::chrono::milliseconds(300)), std::nullopt) << "gone with it";
}

}  // namespace
