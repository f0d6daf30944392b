// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/ChangeNotifier.h"

#include "Common/text/VisibleText.h"
#include "platform/runtime/Blocking.h"

#include <asio/post.hpp>

namespace korvel {

std::shared_ptr<ChangeNotifier> ChangeNotifier::create(platform::Runtime& runtime) {
    // std::make_shared cannot reach the private constructor. The shared pointer is required,
    // because post, stop and drain call shared_from_this().
    return std::shared_ptr<ChangeNotifier>(new ChangeNotifier(runtime));
}

ChangeNotifier::ChangeNotifier(platform::Runtime& runtime)
    : runtime_(runtime), strand_(asio::make_strand(runtime.io())) {}

std::pair<std::string, std::string> ChangeNotifier::texts(const WatchChange& change) {
    return {UnicodeText::visible("Korvel Agent: " + change.network),
            UnicodeText::visible(describe(change))};
}

void ChangeNotifier::post(const WatchChange& change) {
    // The texts are built on the caller's thread, so `change` need not outlive this call.
    asio::post(strand_, [self = shared_from_this(), message = texts(change)]() mutable {
        // The message being sent has already left the queue, so 64 can wait besides it.
        if (self->stopped_ || self->waiting_.size() >= maxWaiting) return;
        self->waiting_.push_back(std::move(message));
        // A running drain picks up the new entry itself. A second one would break the rule that
        // one call at a time uses notifications_.
        if (self->draining_) return;
        self->draining_ = true;
        self->task_ = platform::spawnTask(
            self->strand_, [self](platform::TaskHandle task) { return self->drain(task); });
    });
}

void ChangeNotifier::stop() {
    asio::post(strand_, [self = shared_from_this()] {
        self->stopped_ = true;
        self->waiting_.clear();
        self->task_.cancel();
    });
}

asio::awaitable<void> ChangeNotifier::drain(platform::TaskHandle task) {
    auto self = shared_from_this();  // the blocking call may outlive the watch
    while (!waiting_.empty() && !task.isCancelled()) {
        // Taken out before the co_await, because stop() may clear the queue while the call runs.
        auto message = std::move(waiting_.front());
        waiting_.pop_front();
        auto send = [self, message] {
            if (!self->notifications_) {
                self->notifications_ = platform::DesktopNotifications::connect("Korvel Agent");
            }
            if (self->notifications_ &&
                !self->notifications_->notify(message.first, message.second)) {
                self->notifications_.reset();  // the server went away: ask the bus again
            }
        };
        // The strand is free during the blocking call, so post and stop still get their turn.
        co_await platform::runBlocking(runtime_.workers(), send);
    }
    // Nothing suspends between the last look at the queue and this line, so no post can slip in
    // unseen.
    draining_ = false;
}

}  // namespace korvel
