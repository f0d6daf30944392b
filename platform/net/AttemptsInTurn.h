// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace korvel::platform {

// How long an attempt to one address runs alone before the next address is tried beside it
// (the "Connection Attempt Delay" of RFC 8305, section 5: 250 ms recommended).
inline constexpr std::chrono::milliseconds attemptDelay{250};

// Makes attempts 0 … count-1 (one per resolved address) in the spirit of Happy Eyeballs: in
// order, the next one starting when every attempt begun so far has failed, or `delay` after the
// last one started, whichever comes first. The first result that `won` accepts is returned and
// the attempts still running are cancelled. Without a winner: every result, in the order of
// the attempts. `attempt` is copied into each attempt's task, which may outlive this call, so
// it must own what it uses; each attempt must honour the caller's deadline itself.
template <class Result, class Attempt, class Won>
asio::awaitable<std::variant<Result, std::vector<Result>>> attemptInTurn(
    Runtime& runtime, std::size_t count, const Attempt& attempt, const Won& won,
    std::chrono::milliseconds delay = attemptDelay) {
    struct Finished {
        std::size_t index;
        std::optional<Result> result;  // nothing: only the delay of attempt `index` ran out
    };
    // No structured binding: GCC 12 mishandles them in coroutines.
    auto created = EventStream<Finished>::create();
    auto& events = created.first;
    auto sink = created.second;
    std::vector<TaskHandle> tasks;
    std::vector<std::optional<Result>> results(count);
    std::size_t started = 0;
    std::size_t running = 0;
    auto startNext = [&] {
        std::size_t index = started++;
        ++running;
        // Each task keeps a copy of `attempt`: it may outlive this call once another attempt
        // has won.
        tasks.push_back(spawnFeeding(asio::make_strand(runtime.io()), sink,
                                     [attempt, sink, index](TaskHandle) -> asio::awaitable<void> {
                                         Result result = co_await attempt(index);
                                         sink.yield(Finished{index, std::move(result)});
                                     }));
        if (started == count) return;
        tasks.push_back(
            spawnTask(runtime, [sink, index, delay](TaskHandle) -> asio::awaitable<void> {
                asio::steady_timer timer(co_await asio::this_coro::executor, delay);
                co_await timer.async_wait(asio::use_awaitable);
                sink.yield(Finished{index, std::nullopt});
            }));
    };
    auto cancelAll = [&] {
        for (const auto& task : tasks) task.cancel();
    };
    if (count > 0) startNext();
    std::optional<Result> winner;
    while (running > 0) {
        auto event = co_await events.next();
        if (!event) break;
        if (!event->result) {
            // The delay of the newest attempt ran out while it is still undecided.
            if (event->index + 1 == started && started < count) startNext();
            continue;
        }
        --running;
        if (won(*event->result)) {
            winner = std::move(event->result);
            break;
        }
        results[event->index] = std::move(event->result);
        if (running == 0 && started < count) startNext();
    }
    cancelAll();
    events.cancel();
    if (winner) co_return std::move(*winner);
    std::vector<Result> failures;
    for (auto& result : results) {
        if (result) failures.push_back(std::move(*result));
    }
    co_return failures;
}

}  // namespace korvel::platform
