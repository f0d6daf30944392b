// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/EventStream.h"
#include "platform/runtime/Task.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

namespace korvel::test {

// Consumes an event stream in a task, as a request session does, and keeps what arrives.
// cancel() cancels the consuming task, which ends the stream for its producer.
template <class T>
class EventCollector {
  public:
    explicit EventCollector(platform::EventStream<T> stream) : state_(std::make_shared<State>()) {
        auto holder = std::make_shared<platform::EventStream<T>>(std::move(stream));
        task_ = platform::spawnTask(
            korvel::test::sharedRuntime(),
            [state = state_, holder](platform::TaskHandle) -> asio::awaitable<void> {
                try {
                    while (auto value = co_await holder->next()) state->add(std::move(*value));
                } catch (...) {
                    state->ended = true;
                    throw;
                }
                state->ended = true;
            });
    }
    ~EventCollector() { task_.cancel(); }
    EventCollector(const EventCollector&) = delete;
    EventCollector& operator=(const EventCollector&) = delete;

    // Waits until the stream has ended (or the consumer stopped).
    bool waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waitUntil([&] { return state_->ended.load(); }, timeout);
    }
    // Waits until at least `count` values have arrived.
    bool waitForCount(std::size_t count,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return waitUntil([&] { return values().size() >= count; }, timeout);
    }
    bool ended() const { return state_->ended.load(); }
    void cancel() { task_.cancel(); }

    std::vector<T> values() const {
        std::lock_guard lock(state_->mutex);
        return state_->values;
    }

  private:
    struct State {
        std::mutex mutex;
        std::vector<T> values;
        std::atomic<bool> ended{false};
        void add(T value) {
            std::lock_guard lock(mutex);
            values.push_back(std::move(value));
        }
    };
    std::shared_ptr<State> state_;
    platform::TaskHandle task_;
};

}  // namespace korvel::test
