// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/watch/WatchChange.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"
#include "platform/system/DesktopNotifications.h"

#include <asio/awaitable.hpp>

#include <deque>
#include <memory>
#include <string>
#include <utility>

namespace korvel {

// The watch's changes as desktop notifications, when the user's session bus has a notification
// server: the network in the summary, the change's German line in the body, both plain text
// (UnicodeText::visible, and escaped for a server that reads markup). The D-Bus calls block, so
// they run on the worker pool, one at a time in the order of the changes; posting never waits.
// Without a server the changes are dropped; the bus is asked again at the next change, so a
// desktop session that starts later gets the notifications from then on.
class ChangeNotifier : public std::enable_shared_from_this<ChangeNotifier> {
  public:
    static constexpr std::size_t maxWaiting = 64;

    static std::shared_ptr<ChangeNotifier> create(platform::Runtime& runtime);

    // The notification's texts for `change`: summary and body.
    static std::pair<std::string, std::string> texts(const WatchChange& change);

    // Queues a notification; returns at once. Beyond maxWaiting waiting ones, it is dropped.
    void post(const WatchChange& change);
    // Drops what waits; a call in progress ends within its D-Bus time-out.
    void stop();

  private:
    explicit ChangeNotifier(platform::Runtime& runtime);
    asio::awaitable<void> drain(platform::TaskHandle task);

    platform::Runtime& runtime_;
    platform::Strand strand_;
    // On the strand:
    std::deque<std::pair<std::string, std::string>> waiting_;
    bool draining_ = false;
    bool stopped_ = false;
    platform::TaskHandle task_;
    // Only in the one blocking call at a time that drain() awaits.
    std::unique_ptr<platform::DesktopNotifications> notifications_;
};

}  // namespace korvel
