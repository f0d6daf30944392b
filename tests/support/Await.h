// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"
#include "support/SharedRuntime.h"

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <future>
#include <utility>

namespace korvel::test {

// Runs a coroutine on `runtime` and blocks the test thread until it returns. Unlike co_spawn
// with use_future, it needs no default-constructible result.
template <class T>
T runAwaitable(asio::awaitable<T> awaitable,
               platform::Runtime& runtime = korvel::test::sharedRuntime()) {
    std::promise<T> promise;
    auto future = promise.get_future();
    auto body = [](asio::awaitable<T> inner, std::promise<T> result) -> asio::awaitable<void> {
        result.set_value(co_await std::move(inner));
    };
    asio::co_spawn(runtime.executor(), body(std::move(awaitable), std::move(promise)),
                   asio::detached);
    return future.get();
}

}  // namespace korvel::test
