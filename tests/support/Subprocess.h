// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "support/FileDescriptor.h"

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Child processes for tests and benchmarks: peers (openssl, the agent program), daemons in
// namespaces of their own, and short commands run to their end. The product's own children go
// through platform::ChildProcess; this is the blocking, test-side counterpart.
namespace korvel::test {

// The full path of an installed program: `name` itself when it holds a slash, else the first
// match in PATH and then the sbin directories (which a non-login root shell may lack).
std::optional<std::string> findProgram(const std::string& name);

// The environment of this process as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// Where a child's standard output or standard error goes.
struct Output {
    enum class Kind { capture, discard, inherit, descriptor };
    Kind kind = Kind::capture;
    int fd = -1;  // for Kind::descriptor; the caller keeps it and may close it after the start

    // Into the Subprocess's output buffer (standard output and error share it).
    static Output capture() { return {Kind::capture}; }
    static Output discard() { return {Kind::discard}; }
    // This process's own stream.
    static Output inherit() { return {Kind::inherit}; }
    static Output into(int fd) { return {Kind::descriptor, fd}; }
};

struct SubprocessOptions {
    // Nothing: this process's environment.
    std::optional<std::vector<std::string>> environment;
    // Standard input from a pipe written with write(); otherwise it reads /dev/null.
    bool input = false;
    Output output = Output::capture();
    Output errors = Output::capture();
    // A network namespace (an open /run/netns entry) to run in; -1: this process's.
    int networkNamespace = -1;
    // When set: a fresh tmpfs on /run, seen only by the child, with this directory made in it,
    // so that daemons with fixed /run paths can run side by side.
    std::optional<std::string> privateRunDirectory;
    // stop(), and so the destructor, sends SIGTERM and waits this long before SIGKILL.
    std::chrono::milliseconds stopGrace = std::chrono::seconds(10);
};

// One child process. It also dies (SIGKILL) with the process that started it, so a crashed
// test leaves no peer or daemon behind; dropping it stops and reaps the child.
//
// Exit statuses are the child's exit code, or 128 + the signal number when a signal ended it
// (as a shell reports them).
class Subprocess {
  public:
    // Starts `argv` (argv[0] as for findProgram) without a shell. Throws std::runtime_error when
    // the program is missing or cannot be executed, std::system_error when no process can be
    // made.
    explicit Subprocess(std::vector<std::string> argv, SubprocessOptions options = {});
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    pid_t pid() const { return pid_; }

    // Writes to the child's standard input; false once it is closed or the child stopped reading.
    bool write(std::string_view text);
    void closeInput();

    // Reads captured output until `text` has appeared, the output ended, or the time is up.
    bool waitForOutput(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // The next line of captured output (without its newline) that readLine has not returned
    // yet; nothing when the output ends or the time is up first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Reads captured output until it ends (the child and everything it started closed it);
    // false when the time is up first.
    bool readToEnd(std::chrono::milliseconds timeout);
    // Everything captured so far.
    const std::string& output() const { return output_; }
    // Hands the read end of the captured output over, e.g. to a thread that drains it.
    FileDescriptor releaseOutput();

    // The exit status once the child has exited; nothing if it still runs at the deadline. The
    // captured output is read meanwhile, so a chatty child never blocks on a full pipe.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool hasExited();
    // SIGTERM, then SIGKILL after the stop grace; reaps the child.
    void stop();
    // SIGKILL now; reaps the child.
    void kill();
    // The resources the child and its reaped descendants used; zero until it has been reaped.
    const rusage& usage() const { return usage_; }

  private:
    // Bytes read within the time, 0 if none came, -1 once the output has ended.
    int readAvailable(std::chrono::milliseconds timeout);
    // Collects the exit status (waiting for it when `block`); true once the child is reaped.
    bool reap(bool block);

    pid_t pid_ = -1;
    std::chrono::milliseconds stopGrace_;
    FileDescriptor exitNotifier_;  // a pidfd: readable once the child has exited
    FileDescriptor input_;
    FileDescriptor outputFd_;
    std::string output_;
    std::size_t lineStart_ = 0;
    std::optional<int> exitStatus_;
    rusage usage_{};
};

struct ProgramResult {
    // The exit status; -1 when the program could not be started or overran its deadline.
    int exitCode = -1;
    std::string output;  // standard output and error together
    rusage usage{};
};

// Runs a program to its end with standard input from /dev/null. Output not redirected by
// `options` is captured. A program that overruns `deadline` is killed. Never throws: a program
// that cannot be started gives exit code -1 and the reason as its output.
ProgramResult runProgram(std::vector<std::string> argv, SubprocessOptions options = {},
                         std::chrono::milliseconds deadline = std::chrono::minutes(5));

// As runProgram; throws std::runtime_error with the command and its output unless the program
// exits with 0. Returns the output.
std::string runProgramOrThrow(std::vector<std::string> argv, SubprocessOptions options = {});

}  // namespace korvel::test
