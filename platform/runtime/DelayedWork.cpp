/*
 * Runs a closure on a serial queue once a timer expires, unless cancel() sets the shared atomic
 * flag before the expiry handler does.
 */
#include "platform/runtime/DelayedWork.h"

#include <atomic>

namespace korvel::platform {

struct DelayedWork::State {
    explicit State(const SerialQueue& queue) : timer(queue.executor()) {}
    asio::steady_timer timer;
    std::atomic<bool> cancelled{false};
    std::function<void()> work;
};

DelayedWork::DelayedWork(const SerialQueue& queue, std::chrono::steady_clock::duration delay,
                         std::function<void()> work)
    : state_(std::make_shared<State>(queue)) {
    // Stored before the wait starts, as the handler may run on another thread before the
    // constructor returns.
    state_->work = std::move(work);
    state_->timer.expires_after(delay);
    state_->timer.async_wait([state = state_](const std::error_code& error) {
        if (error || state->cancelled.exchange(true)) return;
        // Moved out so that its captures are freed when this handler ends, even if the handle
        // keeps the state longer.
        auto work = std::move(state->work);
        work();
    });
}

DelayedWork& DelayedWork::operator=(DelayedWork&& other) noexcept {
    if (this != &other) {
        // Without this the old work would still run, because its pending wait holds its own
        // reference to the state.
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

void DelayedWork::cancel() {
    if (!state_) return;
    // The flag makes cancel effective at once from any thread; the timer itself is only
    // touched on its queue.
    if (!state_->cancelled.exchange(true)) {
        asio::post(state_->timer.get_executor(), [state = state_] { state->timer.cancel(); });
    }
    state_.reset();
}

}  // namespace korvel::platform
