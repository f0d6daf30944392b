// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>

namespace korvel::cli {

// Watches SIGINT and SIGTERM while it lives (through the runtime's signal handling, so it works
// with every thread of the process). The first signal calls `onInterrupt` on a runtime thread.
class InterruptWatch {
  public:
    InterruptWatch(platform::Runtime& runtime, std::function<void()> onInterrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    bool fired() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// Runs the coroutine that `make` returns on the runtime and waits for its exit code, which it
// also stores in the context. Ctrl-C or SIGTERM cancels the coroutine (a stream it is reading
// ends, which cancels the request on the agent); the result is then `interrupted`.
ExitCode runCommand(Context& context, std::function<asio::awaitable<ExitCode>()> make);

}  // namespace korvel::cli
