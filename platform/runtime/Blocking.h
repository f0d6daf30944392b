// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace korvel::platform {

// Runs a blocking function (getaddrinfo, getnameinfo, a table read …) on `pool` (one of the
// runtime's: workers() or lookups()) and resumes the awaiting coroutine on its own executor with
// the result. Exceptions are carried across.
template <class F, class R = std::invoke_result_t<F>>
asio::awaitable<R> runBlocking(asio::thread_pool& pool, F function) {
    using Result = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
    struct Call {
        F function;
        std::exception_ptr error;
        std::optional<Result> result;
        void run() {
            try {
                if constexpr (std::is_void_v<R>) {
                    function();
                    result.emplace();
                } else {
                    result.emplace(function());
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
    };
    // The frame owns the call; the initiation captures plain pointers only (GCC 12 may destroy
    // temporaries of a co_await expression twice).
    Call call{std::move(function), nullptr, std::nullopt};
    Call* raw = &call;
    asio::thread_pool* target = &pool;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [raw, target](auto handler) {
            asio::post(*target, [raw, handler = std::move(handler)]() mutable {
                raw->run();
                auto executor = asio::get_associated_executor(handler);
                asio::post(executor, std::move(handler));
            });
        },
        asio::use_awaitable);
    if (call.error) std::rethrow_exception(call.error);
    if constexpr (!std::is_void_v<R>) co_return std::move(*call.result);
}

// Runs a blocking function on `pool` as runBlocking does, but waits for it only until
// `deadline`: nothing when the deadline comes first. The call then runs out on its own and its
// result is dropped, so `function` must own what it uses; it is copied before the first
// suspension.
template <class F, class R = std::invoke_result_t<F>>
asio::awaitable<std::optional<R>> runBlockingUntil(asio::thread_pool& pool,
                                                   std::chrono::steady_clock::time_point deadline,
                                                   const F& function) {
    static_assert(!std::is_void_v<R>, "a call whose result may be dropped returns one");
    std::optional<R> result;
    std::exception_ptr error;
    std::optional<R>* resultSlot = &result;
    std::exception_ptr* errorSlot = &error;
    F copy = function;
    F* raw = &copy;
    asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
    asio::steady_timer* timerPointer = &timer;
    asio::thread_pool* target = &pool;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [raw, resultSlot, errorSlot, timerPointer, target](auto handler) {
            using Handler = decltype(handler);
            // Whichever comes first, the call or the deadline, resumes the coroutine; the
            // result is written into the frame only by a call that came first.
            struct Race {
                std::mutex mutex;
                std::optional<Handler> handler;
                void resume() {
                    auto executor = asio::get_associated_executor(*handler);
                    asio::post(executor, std::move(*handler));
                    handler.reset();
                }
            };
            auto race = std::make_shared<Race>();
            race->handler.emplace(std::move(handler));
            asio::post(*target, [race, call = std::move(*raw), resultSlot, errorSlot]() mutable {
                std::optional<R> value;
                std::exception_ptr failure;
                try {
                    value.emplace(call());
                } catch (...) {
                    failure = std::current_exception();
                }
                std::lock_guard lock(race->mutex);
                if (!race->handler) return;  // the deadline came first: the frame is gone
                *resultSlot = std::move(value);
                *errorSlot = failure;
                race->resume();
            });
            timerPointer->async_wait([race](const std::error_code& expired) {
                if (expired) return;  // cancelled: the call came first
                std::lock_guard lock(race->mutex);
                if (race->handler) race->resume();
            });
        },
        asio::use_awaitable);
    timer.cancel();
    if (error) std::rethrow_exception(error);
    co_return result;
}

}  // namespace korvel::platform
