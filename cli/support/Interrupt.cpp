// SPDX-License-Identifier: Apache-2.0
#include "cli/support/Interrupt.h"

#include "platform/runtime/Task.h"

#include <asio/signal_set.hpp>

#include <atomic>
#include <csignal>
#include <future>
#include <system_error>

namespace korvel::cli {

// Runs a command's coroutine to its end while SIGINT and SIGTERM can cancel it. runCommand starts
// the task, sets up an InterruptWatch that cancels it, and blocks on a future that the task
// fulfils. This state is shared by the watch and its pending signal handler, so the handler can
// still run after the watch is gone.
struct InterruptWatch::State {
    explicit State(platform::Runtime& runtime) : signals(runtime.io(), SIGINT, SIGTERM) {}
    asio::signal_set signals;
    std::atomic<bool> fired{false};
};

InterruptWatch::InterruptWatch(platform::Runtime& runtime, std::function<void()> onInterrupt)
    : state_(std::make_shared<State>(runtime)) {
    state_->signals.async_wait(
        [state = state_, onInterrupt = std::move(onInterrupt)](const std::error_code& error, int) {
            if (error) return;  // cancelled by the destructor
            // Set before the callback, so that when the cancelled task wakes runCommand, fired()
            // is already true.
            state->fired = true;
            onInterrupt();
        });
}

InterruptWatch::~InterruptWatch() {
    std::error_code ignored;
    state_->signals.cancel(ignored);
}

bool InterruptWatch::fired() const {
    return state_->fired;
}

ExitCode runCommand(Context& context, std::function<asio::awaitable<ExitCode>()> make) {
    auto done = std::make_shared<std::promise<ExitCode>>();
    auto result = done->get_future();
    auto task = platform::spawnTask(
        context.runtime(),
        [make = std::move(make), done](platform::TaskHandle) -> asio::awaitable<void> {
            try {
                ExitCode code = co_await make();
                done->set_value(code);
            } catch (const std::system_error& error) {
                // Comparing with the portable condition also matches the system category's
                // ECANCELED, which Asio reports for aborted operations.
                if (error.code() == std::errc::operation_canceled) {
                    done->set_value(ExitCode::interrupted);
                } else {
                    // The exception travels through the promise, and result.get() rethrows it on
                    // the thread that called runCommand, before an exit code is stored.
                    done->set_exception(std::current_exception());
                }
            } catch (...) {
                done->set_exception(std::current_exception());
            }
        });
    InterruptWatch watch(context.runtime(), [task] { task.cancel(); });
    ExitCode code = result.get();
    // A signal outweighs the command's own result: a coroutine that still returns ok after Ctrl-C
    // gives 130.
    if (watch.fired()) code = ExitCode::interrupted;
    context.setExitCode(code);
    return code;
}

}  // namespace korvel::cli
