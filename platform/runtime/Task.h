#pragma once

#include "platform/runtime/Runtime.h"

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <memory>
#include <system_error>

namespace korvel::platform {

// Handle to a coroutine started with spawnTask. cancel() may be called from any thread, any
// number of times; the coroutine sees it through its cancellation state (waits end, the next
// co_await throws operation_aborted) and through isCancelled().
class TaskHandle {
  public:
    TaskHandle() = default;

    void cancel() const;
    bool isCancelled() const { return state_ && state_->cancelled.load(); }
    explicit operator bool() const { return state_ != nullptr; }

  private:
    friend struct TaskSpawner;
    struct State {
        explicit State(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
        asio::strand<asio::io_context::executor_type> strand;
        asio::cancellation_signal signal;
        std::atomic<bool> cancelled{false};
    };
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

struct TaskSpawner {
    // Starts `make(handle)`'s coroutine on a strand of its own on the runtime's pool.
    template <class MakeAwaitable>
    static TaskHandle spawn(Runtime& runtime, MakeAwaitable&& make) {
        auto state = std::make_shared<TaskHandle::State>(asio::make_strand(runtime.io()));
        TaskHandle handle(state);
        // co_spawn keeps the function object in the coroutine's frame, so the captures of `make`
        // live as long as the coroutine that refers to them.
        asio::co_spawn(
            state->strand,
            [make = std::forward<MakeAwaitable>(make), handle]() mutable { return make(handle); },
            asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                if (!e) return;
                try {
                    std::rethrow_exception(e);
                } catch (const std::system_error& error) {
                    // Cancellation surfaces as operation_aborted; anything else is a bug.
                    if (error.code() != std::errc::operation_canceled &&
                        error.code().value() != ECANCELED) {
                        throw;
                    }
                }
            }));
        return handle;
    }
};

// An unstructured task: `make` receives the task's handle and returns the awaitable to run.
template <class MakeAwaitable>
TaskHandle spawnTask(MakeAwaitable&& make, Runtime& runtime = Runtime::shared()) {
    return TaskSpawner::spawn(runtime, std::forward<MakeAwaitable>(make));
}

}  // namespace korvel::platform
