// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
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

}  // namespace korvel::platform
