// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"
#include "support/SharedRuntime.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <type_traits>

#include <future>
#include <utility>

namespace korvel::test {

// Runs a coroutine on `runtime` and blocks the test thread until it returns. Unlike co_spawn
// with use_future, it needs no default-constructible result. An exception that escapes the
// coroutine is rethrown here.
template <class T>
T runAwaitable(asio::awaitable<T> awaitable,
               platform::Runtime& runtime = korvel::test::sharedRuntime()) {
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // The awaitable is moved into the task's function object, which lives in the frame.
    auto inner = std::make_shared<asio::awaitable<T>>(std::move(awaitable));
    platform::spawnTask(
        runtime,
        [inner, promise](platform::TaskHandle) -> asio::awaitable<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(*inner);
                promise->set_value();
            } else {
                promise->set_value(co_await std::move(*inner));
            }
        },
        [promise](const std::exception_ptr& error) { promise->set_exception(error); });
    return future.get();
}

}  // namespace korvel::test
