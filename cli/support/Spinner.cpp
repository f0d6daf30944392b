// SPDX-License-Identifier: Apache-2.0
#include "cli/support/Spinner.h"

#include "cli/support/Output.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <chrono>

namespace korvel::cli {

struct Spinner::State {
    explicit State(const Context& context) : progress(context) {}
    ProgressLine progress;
    bool stopped = false;
};

Spinner::Spinner(const Context& context, const asio::any_io_executor& executor, std::string text)
    : state_(std::make_shared<State>(context)) {
    if (!context.errIsTerminal()) return;
    asio::co_spawn(executor, spin(state_, std::move(text)), asio::detached);
}

Spinner::~Spinner() {
    stop();
}

void Spinner::stop() {
    state_->stopped = true;
    state_->progress.clear();
}

// Stops at the first tick after stop(): the flag is only read and written on the strand.
asio::awaitable<void> Spinner::spin(std::shared_ptr<State> state, std::string text) {
    static constexpr const char* frames[] = {"|", "/", "-", "\\"};
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto started = std::chrono::steady_clock::now();
    for (int tick = 0; !state->stopped; ++tick) {
        auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
        state->progress.show(std::string(frames[tick % 4]) + " " + text + " " +
                             fixed(elapsed.count(), 0) + " s");
        timer.expires_after(std::chrono::milliseconds(200));
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace korvel::cli
