// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace korvel::platform {

// A child process started from an argument vector (never through a shell), with its standard
// output and standard error connected to pipes; standard input is inherited, or a pipe of its
// own when asked for. The pipes' read
// ends and a process descriptor (readable once the child has exited) are non-blocking Asio
// descriptors on the given executor, so readiness can be awaited without a thread per child.
//
// The owner reaps the child with reap() once it has exited. An owner dropped before that kills
// and reaps the child, so a child never outlives its owner as a zombie or an orphan.
class ChildProcess {
  public:
    // How the child ended: its exit code, or the signal that killed it.
    struct Exit {
        std::optional<int> code;
        std::optional<int> signal;

        // The child's termination status: the exit code, or the signal number.
        int status() const { return code ? *code : signal.value_or(-1); }
        bool operator==(const Exit&) const = default;
    };

    enum class Input { inherited, pipe };

    // Starts `program` (a path, not searched in PATH) with argv[0] = program and `arguments`
    // after it; or why not (program missing, not executable, bad interpreter, no resources).
    // With Input::pipe the child reads standard input from standardInput(), which the owner
    // closes when it has written everything.
    static Expected<std::unique_ptr<ChildProcess>, std::error_code> start(
        const asio::any_io_executor& executor, const std::string& program,
        const std::vector<std::string>& arguments, Input input = Input::inherited);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    asio::posix::stream_descriptor& standardOutput() { return output_; }
    asio::posix::stream_descriptor& standardError() { return error_; }
    // The write end of the child's standard input (a stream socket: write with send and
    // MSG_NOSIGNAL); not open unless started with Input::pipe.
    asio::posix::stream_descriptor& standardInput() { return input_; }
    // Readable once the child has exited; wait on it with async_wait(wait_read).
    asio::posix::stream_descriptor& exitNotifier() { return exitNotifier_; }

    // Sends a signal unless the child has been reaped. Through the process descriptor, so a
    // recycled pid can never be hit.
    void signal(int number);

    // Collects the exit status without blocking. Nothing while the child still runs.
    std::optional<Exit> reap();
    const std::optional<Exit>& exit() const { return exit_; }

  private:
    ChildProcess(const asio::any_io_executor& executor, pid_t pid, int processFd, int outputFd,
                 int errorFd, int inputFd);

    pid_t pid_;
    asio::posix::stream_descriptor exitNotifier_;
    asio::posix::stream_descriptor output_;
    asio::posix::stream_descriptor error_;
    asio::posix::stream_descriptor input_;
    std::optional<Exit> exit_;
};

}  // namespace korvel::platform
