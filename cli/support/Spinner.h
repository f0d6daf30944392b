// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"
#include "platform/runtime/Task.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <memory>
#include <string>

namespace korvel::cli {

// A spinner with the elapsed time on stderr while a long request runs, only when stderr is a
// terminal. It turns beside the command's coroutine on the same strand (`executor`, the
// command's strand) as a task of its own and
// stops, clearing its line, on stop() or when it goes, also when Ctrl-C ends the command.
class Spinner {
  public:
    Spinner(const Context& context, const asio::any_io_executor& executor, std::string text);
    ~Spinner();
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

    void stop();

  private:
    struct State;
    static asio::awaitable<void> spin(std::shared_ptr<State> state, std::string text,
                                      platform::TaskHandle task);

    std::shared_ptr<State> state_;
    platform::TaskHandle task_;
};

}  // namespace korvel::cli
