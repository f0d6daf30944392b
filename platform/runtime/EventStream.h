// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace korvel::platform {

// Why a stream ended for its producer.
enum class Termination { finished, cancelled };

// An asynchronous sequence of values with an unbounded buffer between one producer side
// (`Continuation`, usable from any thread) and one consumer (`EventStream`, iterated from a
// coroutine). The producer finishes it, normally or with an error. The consumer may stop early,
// by cancel(), by dropping the stream, or by cancellation of the coroutine waiting in next();
// the producer sees that through its termination handler, which runs exactly once, and through
// yield() returning false. Values yielded after termination are dropped.
template <class T>
class EventStream {
    struct State;

  public:
    class Continuation {
      public:
        Continuation() = default;

        // Buffers a value for the consumer. False when the stream has already terminated.
        bool yield(T value) const {
            std::function<void()> wake;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished || state_->cancelled) return false;
                state_->buffer.push_back(std::move(value));
                wake = std::exchange(state_->wake, nullptr);
            }
            if (wake) wake();
            return true;
        }

        // Ends the stream after the buffered values; with an error, next() throws it at the end.
        // Finishing again, or after the consumer cancelled, does nothing.
        void finish(std::exception_ptr error = nullptr) const {
            std::function<void()> wake;
            std::function<void(Termination)> onTermination;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->finished || state_->cancelled) return;
                state_->finished = true;
                state_->error = std::move(error);
                wake = std::exchange(state_->wake, nullptr);
                onTermination = std::exchange(state_->onTermination, nullptr);
            }
            if (wake) wake();
            if (onTermination) onTermination(Termination::finished);
        }

        // Installs the handler called once when the stream terminates. Installed after the
        // termination, it runs at once on the calling thread.
        void onTermination(std::function<void(Termination)> handler) const {
            std::optional<Termination> already;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->cancelled) {
                    already = Termination::cancelled;
                } else if (state_->finished) {
                    already = Termination::finished;
                } else {
                    state_->onTermination = std::move(handler);
                }
            }
            if (already && handler) handler(*already);
        }

        bool isTerminated() const {
            std::lock_guard lock(state_->mutex);
            return state_->finished || state_->cancelled;
        }

        // Values buffered and not yet taken by the consumer: lets a producer of an endless
        // stream bound what a slow consumer leaves waiting.
        std::size_t pendingCount() const {
            std::lock_guard lock(state_->mutex);
            return state_->buffer.size();
        }

      private:
        friend class EventStream;
        explicit Continuation(std::shared_ptr<State> state) : state_(std::move(state)) {}
        std::shared_ptr<State> state_;
    };

    // A new stream and the producer side that feeds it.
    static std::pair<EventStream, Continuation> create() {
        auto state = std::make_shared<State>();
        return {EventStream(state), Continuation(state)};
    }

    // A stream that is already finished, optionally with an error.
    static EventStream finished(std::exception_ptr error = nullptr) {
        auto [stream, continuation] = create();
        continuation.finish(std::move(error));
        return std::move(stream);
    }

    EventStream(EventStream&&) noexcept = default;
    EventStream& operator=(EventStream&& other) noexcept {
        if (this != &other) {
            cancel();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~EventStream() { cancel(); }

    // The next value; nothing at the end of the stream or after cancel(). Rethrows the error the
    // producer finished with. The wait is cancelled with the awaiting coroutine, which also
    // terminates the stream.
    asio::awaitable<std::optional<T>> next() {
        auto state = state_;
        for (;;) {
            {
                std::lock_guard lock(state->mutex);
                if (state->cancelled) co_return std::nullopt;
                if (!state->buffer.empty()) {
                    T value = std::move(state->buffer.front());
                    state->buffer.pop_front();
                    co_return std::optional<T>(std::move(value));
                }
                if (state->finished) {
                    if (auto error = std::exchange(state->error, nullptr)) {
                        std::rethrow_exception(error);
                    }
                    co_return std::nullopt;
                }
            }
            // The initiation captures only a raw pointer: GCC 12 may destroy temporaries of a
            // co_await expression twice, which must not touch a reference count. `state` keeps
            // the pointee alive across the wait.
            State* raw = state.get();
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
                [raw](auto handler) { waitForChange(raw->shared_from_this(), std::move(handler)); },
                asio::use_awaitable);
        }
    }

    // Ends the stream for the consumer; the producer's termination handler runs if the stream
    // had not finished.
    void cancel() {
        if (state_) cancelState(state_);
    }

    // Values buffered and not yet taken; for tests and diagnostics.
    std::size_t bufferedCount() const {
        std::lock_guard lock(state_->mutex);
        return state_->buffer.size();
    }

  private:
    struct State : std::enable_shared_from_this<State> {
        std::mutex mutex;
        std::deque<T> buffer;
        bool finished = false;
        bool cancelled = false;
        std::exception_ptr error;
        std::function<void(Termination)> onTermination;
        std::function<void()> wake;  // resumes a consumer waiting in next()
    };

    explicit EventStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

    static void cancelState(const std::shared_ptr<State>& state) {
        std::function<void()> wake;
        std::function<void(Termination)> onTermination;
        {
            std::lock_guard lock(state->mutex);
            if (state->cancelled) return;
            bool wasFinished = state->finished;
            state->cancelled = true;
            state->buffer.clear();
            wake = std::exchange(state->wake, nullptr);
            if (!wasFinished) onTermination = std::exchange(state->onTermination, nullptr);
        }
        if (wake) wake();
        if (onTermination) onTermination(Termination::cancelled);
    }

    // Parks the consumer's completion handler until a value, the finish or a cancellation
    // arrives. Exactly one of those completes it, on the handler's own executor.
    template <class Handler>
    static void waitForChange(const std::shared_ptr<State>& state, Handler handler) {
        struct Waiter {
            std::mutex mutex;
            std::optional<Handler> handler;
            void complete() {
                std::optional<Handler> taken;
                {
                    std::lock_guard lock(mutex);
                    if (handler) {
                        taken.emplace(std::move(*handler));
                        handler.reset();
                    }
                }
                if (!taken) return;
                auto executor = asio::get_associated_executor(*taken);
                asio::post(executor, [h = std::move(*taken)]() mutable { std::move(h)(); });
            }
        };
        auto slot = asio::get_associated_cancellation_slot(handler);
        auto waiter = std::make_shared<Waiter>();
        waiter->handler.emplace(std::move(handler));
        if (slot.is_connected()) {
            std::weak_ptr<State> weakState = state;
            std::weak_ptr<Waiter> weakWaiter = waiter;
            slot.assign([weakState, weakWaiter](asio::cancellation_type) {
                auto waiter = weakWaiter.lock();
                if (!waiter) return;
                {
                    std::lock_guard lock(waiter->mutex);
                    if (!waiter->handler) return;  // already completed
                }
                if (auto state = weakState.lock()) cancelState(state);
            });
        }
        bool changed = false;
        {
            std::lock_guard lock(state->mutex);
            // The stream may have changed between the check in next() and here.
            changed = state->cancelled || state->finished || !state->buffer.empty();
            if (!changed) state->wake = [waiter] { waiter->complete(); };
        }
        if (changed) waiter->complete();
    }

    std::shared_ptr<State> state_;
};

}  // namespace korvel::platform
