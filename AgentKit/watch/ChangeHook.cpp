// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/ChangeHook.h"

#include "AgentKit/watch/ChangeRecord.h"
#include "Common/text/VisibleText.h"
#include "platform/system/ChildProcess.h"

#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

namespace korvel {
namespace {

// Splits a command line into a program and its arguments, then feeds queued changes to that
// program one child process at a time. A posted change is turned into text on the caller's thread
// and handed to the strand, where the queue, the flags and the task handle are touched without a
// lock. The first accepted change starts a drain task, later ones join its queue, and the task
// ends when the queue is empty or it is cancelled. Each run has two pipe readers and a timer
// beside it, which are cancelled once the child has been reaped.
constexpr std::size_t keptErrorBytes = 512;

// Runs of blanks count as one separator and yield no empty words; text of blanks alone gives an
// empty list. Quotes are ordinary characters: `notify "a b"` becomes the three words `notify`,
// `"a` and `b"`.
std::vector<std::string> splitAtBlanks(std::string_view text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < text.size()) {
        auto start = text.find_first_not_of(" \t", at);
        if (start == std::string_view::npos) break;
        auto end = text.find_first_of(" \t", start);
        if (end == std::string_view::npos) end = text.size();
        words.emplace_back(text.substr(start, end - start));
        at = end;
    }
    return words;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception.
// The regular-file test is needed because a directory with its search bit set also passes X_OK.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Tries the folders from left to right and takes the first hit. With PATH unset a fixed list is
// used; empty entries are skipped, so `/a::/b` tries `/a` and `/b` and never the current
// directory.
std::optional<std::string> findInPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = rest.find(':');
        std::string_view folder = rest.substr(0, colon);
        if (!folder.empty()) {
            auto candidate = std::filesystem::path(folder) / name;
            if (isExecutableFile(candidate)) return candidate.string();
        }
        // The last folder has no colon after it, so the search ends here, after that folder was
        // tried.
        if (colon == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(colon + 1);
    }
}

// GCC 12 pairs asio's frame allocation with the frame's own operator delete once it inlines
// this coroutine's ramp, and reports a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Reads a pipe to its end, keeping the first `keep` bytes in `kept` (may be null).
asio::awaitable<void> drainPipe(std::shared_ptr<platform::ChildProcess> child, bool errorPipe,
                                std::shared_ptr<std::string> kept) {
    // The coroutine's own `child` pointer keeps the object behind this reference alive across the
    // suspensions.
    auto& pipe = errorPipe ? child->standardError() : child->standardOutput();
    char buffer[4096];
    for (;;) {
        std::error_code error;
        co_await pipe.async_wait(asio::posix::stream_descriptor::wait_read,
                                 asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return;
        std::size_t n = pipe.read_some(asio::buffer(buffer), error);
        // Readiness can turn out to be false; that is no end of the pipe, so wait again.
        if (error == asio::error::would_block) continue;
        // Bytes beyond the limit are still read, only not kept, because a child facing a full pipe
        // would block on its writes. With 500 bytes kept and 100 read, 12 more are appended.
        if (kept && kept->size() < keptErrorBytes) {
            kept->append(buffer, std::min(n, keptErrorBytes - kept->size()));
        }
        if (error) co_return;  // the end, or a failed read
    }
}
#pragma GCC diagnostic pop

}  // namespace

Expected<ChangeHook::Command, WatchOptionError> ChangeHook::parse(std::string_view text) {
    auto words = splitAtBlanks(text);
    if (words.empty()) return WatchOptionError{"Der Befehl für --on-change ist leer."};
    Command command;
    // A word with a slash is taken as a path as it stands. A name not found in PATH leaves
    // `program` empty, which the check below turns into the same error as a file that cannot be
    // executed.
    if (words.front().find('/') != std::string::npos) {
        command.program = words.front();
    } else if (auto found = findInPath(words.front())) {
        command.program = *found;
    }
    if (command.program.empty() || !isExecutableFile(command.program)) {
        return WatchOptionError{"Das Programm „" + UnicodeText::visible(words.front()) +
                                "“ für --on-change wurde nicht gefunden oder ist nicht "
                                "ausführbar."};
    }
    command.arguments.assign(words.begin() + 1, words.end());
    return command;
}

std::shared_ptr<ChangeHook> ChangeHook::create(platform::Runtime& runtime, Command command,
                                               std::chrono::milliseconds timeout,
                                               ProblemHandler onProblem) {
    // The constructor is private, which std::make_shared could not reach. The object must be owned
    // by a shared_ptr because post(), stop() and drain() call shared_from_this().
    return std::shared_ptr<ChangeHook>(
        new ChangeHook(runtime, std::move(command), timeout, std::move(onProblem)));
}

ChangeHook::ChangeHook(platform::Runtime& runtime, Command command,
                       std::chrono::milliseconds timeout, ProblemHandler onProblem)
    : runtime_(runtime),
      strand_(asio::make_strand(runtime.io())),
      command_(std::move(command)),
      timeout_(timeout),
      onProblem_(std::move(onProblem)) {}

void ChangeHook::problem(const std::string& text) {
    if (onProblem_) onProblem_(text);
}

void ChangeHook::post(const WatchChange& change) {
    std::string input = ChangeRecord::json(change) + "\n";
    asio::post(strand_, [self = shared_from_this(), input = std::move(input)]() mutable {
        if (self->stopped_) return;
        // The change being handled has already left the queue, so one running and 1024 waiting is
        // the most held at a time.
        if (self->waiting_.size() >= maxWaiting) {
            if (!self->dropping_) {
                self->problem(
                    "Zu viele Änderungen warten auf den Befehl für --on-change; "
                    "weitere werden ihm nicht gemeldet.");
            }
            self->dropping_ = true;
            return;
        }
        // An accepted change ends the burst, so the next overflow is reported again.
        self->dropping_ = false;
        self->waiting_.push_back(std::move(input));
        // A running drain picks the new entry up itself. Between its last look at the queue and
        // clearing `draining_` it does not suspend, so on the strand no entry can slip in
        // unnoticed.
        if (self->draining_) return;
        self->draining_ = true;
        self->task_ = platform::spawnTask(
            self->strand_, [self](platform::TaskHandle task) { return self->drain(task); });
    });
}

void ChangeHook::stop() {
    asio::post(strand_, [self = shared_from_this()] {
        // Nothing resets this flag: changes whose handlers reach the strand later are discarded,
        // and the hook cannot be started again.
        self->stopped_ = true;
        self->waiting_.clear();
        self->task_.cancel();
    });
}

asio::awaitable<void> ChangeHook::drain(platform::TaskHandle task) {
    auto self = shared_from_this();  // the queue outlives its last command
    while (!waiting_.empty() && !task.isCancelled()) {
        // Moved into this frame because runOne() holds only a reference across its suspensions,
        // while post() and stop() may alter the queue.
        std::string input = std::move(waiting_.front());
        waiting_.pop_front();
        co_await runOne(input);
    }
    draining_ = false;
}

asio::awaitable<void> ChangeHook::runOne(const std::string& input) {
    auto started = platform::ChildProcess::start(strand_, command_.program, command_.arguments,
                                                 platform::ChildProcess::Input::pipe);
    if (!started) {
        // A failed start costs only this change; drain() goes on with the next one.
        problem("Der Befehl für --on-change konnte nicht starten: " + started.error().message());
        co_return;
    }
    std::shared_ptr<platform::ChildProcess> child = std::move(started).value();
    // One JSON line is far below the socket's buffer: it goes at once or the child is gone.
    (void)::send(child->standardInput().native_handle(), input.data(), input.size(),
                 MSG_NOSIGNAL | MSG_DONTWAIT);
    // Closing gives the child its end of input, which a command that reads until then waits for.
    child->standardInput().close();

    auto errors = std::make_shared<std::string>();
    std::shared_ptr<std::string> noKeeping;
    // Both pipes are read while the child runs, since waiting for its exit first could hang on
    // output that fills a pipe.
    auto output = platform::spawnTask(strand_, [child, noKeeping](platform::TaskHandle) {
        return drainPipe(child, false, noKeeping);
    });
    auto errorOutput = platform::spawnTask(
        strand_, [child, errors](platform::TaskHandle) { return drainPipe(child, true, errors); });
    auto deadline = std::make_shared<asio::steady_timer>(strand_, timeout_);
    auto killed = std::make_shared<bool>(false);
    auto killer = platform::spawnTask(
        strand_, [child, deadline, killed](platform::TaskHandle) -> asio::awaitable<void> {
            // Cancelling the timer makes this wait throw, so the two lines after it run only when
            // the time is really up.
            co_await deadline->async_wait(asio::use_awaitable);
            *killed = true;
            child->signal(SIGKILL);
        });

    // The wait ends with the child's exit, also when this task is cancelled: the child is
    // killed first, so that none outlives the watch.
    for (;;) {
        std::error_code waitError;
        co_await child->exitNotifier().async_wait(
            asio::posix::stream_descriptor::wait_read,
            asio::redirect_error(asio::use_awaitable, waitError));
        // The loop ends only when the child has been reaped; any other wake-up leads to another
        // wait.
        if (child->reap()) break;
        if (waitError) child->signal(SIGKILL);
    }
    deadline->cancel();
    killer.cancel();
    // Output left in a pipe held open by a grandchild is not waited for.
    output.cancel();
    errorOutput.cancel();

    const auto& exit = *child->exit();
    // Tested before the exit state, because a child killed at the deadline would otherwise be
    // reported as ended by a signal. The time is rounded up: 1500 ms reads as 2 s.
    if (*killed) {
        problem("Der Befehl für --on-change lief länger als " +
                std::to_string(std::chrono::ceil<std::chrono::seconds>(timeout_).count()) +
                " s und wurde beendet.");
    } else if (exit.code != 0) {
        // Only the first line of the kept text is shown; without a line feed find() gives npos and
        // substr() takes all of it.
        std::string detail = errors->substr(0, errors->find('\n'));
        problem("Der Befehl für --on-change endete mit " +
                (exit.code ? "Status " + std::to_string(*exit.code)
                           : "Signal " + std::to_string(exit.signal.value_or(0))) +
                (detail.empty() ? std::string(".") : ": " + UnicodeText::visible(detail)));
    }
}

}  // namespace korvel
