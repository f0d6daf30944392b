// SPDX-License-Identifier: Apache-2.0
#include "cli/support/Spinner.h"

#include "cli/support/Output.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>
#include <stdexcept>

namespace korvel::cli {

// Redraws a status line about five times a second from a task that shares one State with the
// Spinner. The task holds its own shared_ptr, so the ProgressLine lives until both have let go,
// and the Context it refers to must last that long too. Stopping cancels the task, then clears the
// line.
struct Spinner::State {
    explicit State(const Context& context) : progress(context) {}
    ProgressLine progress;
};

Spinner::Spinner(const Context& context, const asio::any_io_executor& executor, std::string text)
    : state_(std::make_shared<State>(context)) {
    // Without a terminal no task is spawned and task_ stays default-constructed, yet stop() still
    // runs on it.
    if (!context.errIsTerminal()) return;
    // target() matches the exact stored type and gives null for any other executor.
    const auto* strand = executor.target<platform::Strand>();
    if (!strand) throw std::invalid_argument("Spinner needs the command's strand");
    task_ = platform::spawnTask(
        *strand, [state = state_, text = std::move(text)](platform::TaskHandle task) mutable {
            return spin(state, std::move(text), task);
        });
}

Spinner::~Spinner() {
    stop();
}

void Spinner::stop() {
    task_.cancel();
    state_->progress.clear();
}

// Draws nothing once stopped: stop() runs on the same strand, and a tick already queued sees
// the cancelled task before it draws.
asio::awaitable<void> Spinner::spin(std::shared_ptr<State> state, std::string text,
                                    platform::TaskHandle task) {
    static constexpr const char* frames[] = {"|", "/", "-", "\\"};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto started = std::chrono::steady_clock::now();
    for (int tick = 0; !task.isCancelled(); ++tick) {
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        // At tick 6, 6 % 4 = 2 picks "-". The seconds come from the clock, not the tick count, so
        // late ticks do not skew them.
        state->progress.show(std::string(frames[tick % 4]) + " " + text + " " +
                             fixed(elapsed.count(), 0) + " s");
        timer.expires_after(std::chrono::milliseconds(200));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace korvel::cli
