// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/watch/WatchChange.h"
#include "AgentKit/watch/WatchPlan.h"
#include "Common/errors/Expected.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// `--on-change CMD`: for each change, the owner's command runs without a shell, with the change
// as one JSON object and a line feed on standard input (ChangeRecord::json). The commands run
// one at a time in the order of the changes, each for at most `timeout`, after which it is
// killed; its output is read and dropped, the start of its standard error kept for the problem
// report when it fails. Posting never waits: a watch round goes on while a command runs, and
// beyond `maxWaiting` queued changes further ones are dropped (and reported once per burst).
class ChangeHook : public std::enable_shared_from_this<ChangeHook> {
  public:
    struct Command {
        std::string program;  // a path
        std::vector<std::string> arguments;
        bool operator==(const Command&) const = default;
    };

    static constexpr std::chrono::seconds defaultTimeout{10};
    static constexpr std::size_t maxWaiting = 1024;

    // The command line split at blanks and tabs (no quoting, no expansion: no shell reads it).
    // A program without a slash is looked up in PATH; it must be an executable file.
    static Expected<Command, WatchOptionError> parse(std::string_view text);

    using ProblemHandler = std::function<void(const std::string&)>;  // a German text
    static std::shared_ptr<ChangeHook> create(platform::Runtime& runtime, Command command,
                                              std::chrono::milliseconds timeout,
                                              ProblemHandler onProblem);

    // Queues the change for the command; returns at once.
    void post(const WatchChange& change);
    // Drops the queued changes and kills a running command.
    void stop();

  private:
    ChangeHook(platform::Runtime& runtime, Command command, std::chrono::milliseconds timeout,
               ProblemHandler onProblem);
    asio::awaitable<void> drain(platform::TaskHandle task);
    asio::awaitable<void> runOne(const std::string& input);
    void problem(const std::string& text);

    platform::Runtime& runtime_;
    platform::Strand strand_;
    Command command_;
    std::chrono::milliseconds timeout_;
    ProblemHandler onProblem_;
    // On the strand:
    std::deque<std::string> waiting_;
    bool draining_ = false;
    bool dropping_ = false;
    bool stopped_ = false;
    platform::TaskHandle task_;
};

}  // namespace korvel
