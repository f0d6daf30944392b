#pragma once

#include "platform/runtime/SerialQueue.h"

#include <asio/steady_timer.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace korvel::platform {

// Work scheduled on a serial queue after a delay, until cancelled. Destroying the handle
// cancels the work; cancelling after it ran does nothing.
class DelayedWork {
  public:
    DelayedWork() = default;
    DelayedWork(const SerialQueue& queue, std::chrono::steady_clock::duration delay,
                std::function<void()> work);
    DelayedWork(DelayedWork&&) noexcept = default;
    DelayedWork& operator=(DelayedWork&& other) noexcept;
    ~DelayedWork() { cancel(); }

    void cancel();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace korvel::platform
