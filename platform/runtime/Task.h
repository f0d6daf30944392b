// SPDX-License-Identifier: Apache-2.0
#pragma once

// How coroutines are written here.
//
// No owning temporaries in a co_await expression. GCC 12 may destroy a temporary of a co_await
// expression twice, which corrupts a reference count or frees memory twice. Values that own
// something (shared pointers, strings, containers, lambdas capturing them) are named in the
// coroutine's frame first; the co_await expression passes references or plain pointers to them.
// awaitCallback() and runBlocking() keep what they own in their own frame, so callers of those
// need no care beyond this rule.
//
// Errors. An expected failure is a value: an Expected<T, E> with a typed error, or a final
// `error` event of a measurement. Exceptions are for broken preconditions and start-up failures
// only. An exception that still escapes a task (a bug) is written to standard error and
// contained: it ends that task, never the thread that runs the io_context; a task that feeds a
// stream (spawnFeeding) ends the stream with it.
//
// Cancellation. TaskHandle::cancel() sets a flag at once and emits the cancellation signal on the
// task's strand: the current or next wait ends with operation_aborted, which ends the task
// quietly.

#include "platform/runtime/Runtime.h"

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

namespace korvel::platform {

using Strand = asio::strand<asio::io_context::executor_type>;

// True for the exception a cancelled wait throws (operation_aborted, ECANCELED).
bool isCancellation(const std::exception_ptr& error) noexcept;

// Writes an exception that escaped `where` to standard error.
void reportUnexpected(std::string_view where, const std::exception_ptr& error) noexcept;

// Suspends the calling coroutine until the completion handler handed to `initiate` is called,
// and returns what it was called with (nothing, one value, or a tuple). `initiate` is kept in
// this frame; the initiation that Asio holds refers to it by a plain pointer. The handler
// resumes the coroutine on the calling thread: call it through its associated executor
// (asio::post / asio::dispatch) unless you are already there.
template <class Signature, class Initiate>
auto awaitCallback(Initiate initiate)
    -> decltype(asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        std::declval<Initiate>(), asio::use_awaitable)) {
    using Awaitable = decltype(asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
        std::declval<Initiate>(), asio::use_awaitable));
    Initiate* raw = &initiate;
    auto start = [raw](auto handler) { (*raw)(std::move(handler)); };
    if constexpr (std::is_void_v<typename Awaitable::value_type>) {
        co_await asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
            start, asio::use_awaitable);
    } else {
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, Signature>(
            start, asio::use_awaitable);
    }
}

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
        explicit State(Strand s) : strand(std::move(s)) {}
        Strand strand;
        asio::cancellation_signal signal;
        std::atomic<bool> cancelled{false};
    };
    explicit TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

struct TaskSpawner {
    template <class MakeAwaitable, class OnFailure>
    static TaskHandle spawn(const Strand& strand, MakeAwaitable&& make, OnFailure onFailure) {
        auto state = std::make_shared<TaskHandle::State>(strand);
        TaskHandle handle(state);
        // co_spawn keeps the function object in the coroutine's frame, so the captures of `make`
        // live as long as the coroutine that refers to them.
        asio::co_spawn(
            state->strand,
            [make = std::forward<MakeAwaitable>(make), handle]() mutable { return make(handle); },
            asio::bind_cancellation_slot(
                state->signal.slot(),
                [state, onFailure = std::move(onFailure)](std::exception_ptr e) mutable {
                    if (!e || isCancellation(e)) return;
                    reportUnexpected("task", e);
                    onFailure(e);
                }));
        return handle;
    }
};

// What a task does with an exception that escaped it besides reporting it: nothing.
struct IgnoreFailure {
    void operator()(const std::exception_ptr&) const noexcept {}
};

// An unstructured task on `strand`: `make` receives the task's handle and returns the awaitable
// to run. Pass the strand of the objects the task works with (a connection's queue, a run's own
// strand), so that it touches them without hops.
// An exception that escapes the task (other than its cancellation) is reported and then handed
// to `onFailure` on the strand: a task that feeds a stream finishes the stream with it, so that
// its consumer never waits for an end that does not come.
template <class MakeAwaitable, class OnFailure = IgnoreFailure>
TaskHandle spawnTask(const Strand& strand, MakeAwaitable&& make, OnFailure onFailure = {}) {
    return TaskSpawner::spawn(strand, std::forward<MakeAwaitable>(make), std::move(onFailure));
}

// The same on a new strand of `runtime`.
template <class MakeAwaitable, class OnFailure = IgnoreFailure>
TaskHandle spawnTask(Runtime& runtime, MakeAwaitable&& make, OnFailure onFailure = {}) {
    return TaskSpawner::spawn(asio::make_strand(runtime.io()), std::forward<MakeAwaitable>(make),
                              std::move(onFailure));
}

// A task that feeds `stream` (an EventStream's Continuation): an exception that escapes it
// finishes the stream with that exception.
template <class MakeAwaitable, class Continuation>
TaskHandle spawnFeeding(const Strand& strand, const Continuation& stream, MakeAwaitable&& make) {
    return spawnTask(strand, std::forward<MakeAwaitable>(make),
                     [stream](const std::exception_ptr& error) { stream.finish(error); });
}

}  // namespace korvel::platform
