// SPDX-License-Identifier: Apache-2.0
#include "support/Subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace korvel::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kNoPidfdPoll(5);

// What the child reports through the start pipe when it cannot become the program.
struct StartFailure {
    enum Step : int { enterNamespace, privateRun, exec } step;
    int error;
};

const char* describe(StartFailure::Step step) {
    switch (step) {
        case StartFailure::enterNamespace:
            return "cannot enter the network namespace";
        case StartFailure::privateRun:
            return "cannot mount a private /run";
        case StartFailure::exec:
            return "cannot execute";
    }
    return "cannot start";
}

std::pair<FileDescriptor, FileDescriptor> makePipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

std::vector<char*> pointersTo(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

milliseconds left(Clock::time_point deadline) {
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

// Runs in the forked child: only async-signal-safe calls, since the parent may have threads.
[[noreturn]] void becomeProgram(pid_t parent, const SubprocessOptions& options, int devNull,
                                int capture, int input, int report, const char* path, char** argv,
                                char** envp, const char* runDirectory) {
    auto fail = [report](StartFailure::Step step) {
        StartFailure failure{step, errno};
        [[maybe_unused]] auto written = ::write(report, &failure, sizeof failure);
        ::_exit(127);
    };
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent died before prctl
    if (options.networkNamespace >= 0 && ::setns(options.networkNamespace, CLONE_NEWNET) != 0) {
        fail(StartFailure::enterNamespace);
    }
    if (runDirectory) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0 ||
            ::mkdir(runDirectory, 0755) != 0) {
            fail(StartFailure::privateRun);
        }
    }
    auto target = [&](const Output& output) {
        switch (output.kind) {
            case Output::Kind::capture:
                return capture;
            case Output::Kind::discard:
                return devNull;
            case Output::Kind::inherit:
                return -1;
            case Output::Kind::descriptor:
                return output.fd;
        }
        return devNull;
    };
    ::dup2(input >= 0 ? input : devNull, STDIN_FILENO);
    if (int fd = target(options.output); fd >= 0) ::dup2(fd, STDOUT_FILENO);
    if (int fd = target(options.errors); fd >= 0) ::dup2(fd, STDERR_FILENO);
    ::execve(path, argv, envp);
    fail(StartFailure::exec);
    ::_exit(127);
}

}  // namespace

std::optional<std::string> findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? std::optional(name) : std::nullopt;
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(std::string(path ? path : "") + ":/usr/sbin:/sbin:/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return std::nullopt;
}

std::vector<std::string> currentEnvironment() {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) environment.emplace_back(*entry);
    return environment;
}

Subprocess::Subprocess(std::vector<std::string> argv, SubprocessOptions options)
    : stopGrace_(options.stopGrace) {
    if (argv.empty()) throw std::invalid_argument("Subprocess: no program");
    auto path = findProgram(argv[0]);
    if (!path) throw std::runtime_error(argv[0] + " is not installed");
    auto environment = options.environment ? *options.environment : currentEnvironment();
    auto argvPointers = pointersTo(argv);
    auto envPointers = pointersTo(environment);
    std::string runDirectory =
        options.privateRunDirectory ? "/run/" + *options.privateRunDirectory : "";

    FileDescriptor devNull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!devNull.valid()) throw std::system_error(errno, std::generic_category(), "/dev/null");
    std::pair<FileDescriptor, FileDescriptor> inputPipe, capturePipe;
    if (options.input) {
        // A child that exits before reading its input must not end the caller with SIGPIPE.
        std::signal(SIGPIPE, SIG_IGN);
        inputPipe = makePipe();
    }
    if (options.output.kind == Output::Kind::capture ||
        options.errors.kind == Output::Kind::capture) {
        capturePipe = makePipe();
    }
    auto [reportRead, reportWrite] = makePipe();

    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
        becomeProgram(parent, options, devNull.get(), capturePipe.second.get(),
                      inputPipe.first.get(), reportWrite.get(), path->c_str(), argvPointers.data(),
                      envPointers.data(),
                      options.privateRunDirectory ? runDirectory.c_str() : nullptr);
    }
    // The start pipe closes on a successful exec; otherwise it carries the reason.
    reportWrite.reset();
    StartFailure failure{};
    ssize_t got;
    while ((got = ::read(reportRead.get(), &failure, sizeof failure)) < 0 && errno == EINTR) {
    }
    if (got == sizeof failure) {
        reap(true);
        pid_ = -1;
        throw std::runtime_error(std::string(describe(failure.step)) + " " + *path + ": " +
                                 std::strerror(failure.error));
    }
    exitNotifier_ = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    input_ = std::move(inputPipe.second);
    outputFd_ = std::move(capturePipe.first);
}

Subprocess::~Subprocess() {
    input_.reset();
    stop();
}

bool Subprocess::write(std::string_view text) {
    while (!text.empty()) {
        if (!input_.valid()) return false;
        ssize_t n = ::write(input_.get(), text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void Subprocess::closeInput() {
    input_.reset();
}

int Subprocess::readAvailable(milliseconds timeout) {
    if (!outputFd_.valid()) return -1;
    pollfd readable{outputFd_.get(), POLLIN, 0};
    if (::poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) return 0;
    char buffer[4096];
    ssize_t n = ::read(outputFd_.get(), buffer, sizeof buffer);
    if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
        return static_cast<int>(n);
    }
    if (n < 0 && errno == EINTR) return 0;
    outputFd_.reset();  // end of output
    return -1;
}

bool Subprocess::waitForOutput(std::string_view text, milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
        if (left(deadline) == milliseconds(0) || readAvailable(left(deadline)) < 0) {
            return output_.find(text) != std::string::npos;
        }
    }
    return true;
}

std::optional<std::string> Subprocess::readLine(milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        if (auto newline = output_.find('\n', lineStart_); newline != std::string::npos) {
            auto line = output_.substr(lineStart_, newline - lineStart_);
            lineStart_ = newline + 1;
            return line;
        }
        if (left(deadline) == milliseconds(0) || readAvailable(left(deadline)) < 0) {
            return std::nullopt;
        }
    }
}

bool Subprocess::readToEnd(milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (outputFd_.valid()) {
        if (left(deadline) == milliseconds(0)) return false;
        readAvailable(left(deadline));
    }
    return true;
}

FileDescriptor Subprocess::releaseOutput() {
    return std::move(outputFd_);
}

bool Subprocess::reap(bool block) {
    if (exitStatus_) return true;
    if (pid_ <= 0) return false;
    int status = 0;
    pid_t done;
    while ((done = ::wait4(pid_, &status, block ? 0 : WNOHANG, &usage_)) < 0 && errno == EINTR) {
    }
    if (done != pid_) return false;
    exitStatus_ = statusOf(status);
    exitNotifier_.reset();
    return true;
}

std::optional<int> Subprocess::waitForExit(milliseconds timeout) {
    auto deadline = Clock::now() + timeout;
    while (!reap(false)) {
        if (left(deadline) == milliseconds(0)) return std::nullopt;
        // Sleep until the child exits or writes, whichever comes first; without a pidfd, look
        // at its status every few milliseconds.
        auto wait = exitNotifier_.valid() ? left(deadline) : std::min(left(deadline), kNoPidfdPoll);
        pollfd events[2] = {{exitNotifier_.get(), POLLIN, 0}, {outputFd_.get(), POLLIN, 0}};
        if (::poll(events, 2, static_cast<int>(wait.count())) > 0 && events[1].revents != 0) {
            readAvailable(milliseconds(0));
        }
    }
    while (readAvailable(milliseconds(0)) > 0) {  // collect what is left in the pipe
    }
    return exitStatus_;
}

bool Subprocess::hasExited() {
    return reap(false);
}

void Subprocess::stop() {
    if (pid_ <= 0 || reap(false)) return;
    ::kill(pid_, SIGTERM);
    if (!waitForExit(stopGrace_)) kill();
}

void Subprocess::kill() {
    if (pid_ <= 0 || reap(false)) return;
    ::kill(pid_, SIGKILL);
    reap(true);
}

ProgramResult runProgram(std::vector<std::string> argv, SubprocessOptions options,
                         milliseconds deadline) {
    ProgramResult result;
    options.input = false;
    try {
        auto end = Clock::now() + deadline;
        Subprocess program(argv, std::move(options));
        std::optional<int> status;
        if (program.readToEnd(deadline)) status = program.waitForExit(left(end));
        if (!status) {
            program.kill();
            result.output =
                program.output() + "\n[killed after " + std::to_string(deadline.count()) + " ms]\n";
            return result;
        }
        result.exitCode = *status;
        result.output = program.output();
        result.usage = program.usage();
    } catch (const std::exception& error) {
        result.output = error.what();
    }
    return result;
}

std::string runProgramOrThrow(std::vector<std::string> argv, SubprocessOptions options) {
    auto result = runProgram(argv, std::move(options));
    if (result.exitCode != 0) {
        std::string line;
        for (const auto& arg : argv) line += arg + " ";
        throw std::runtime_error("failed (exit " + std::to_string(result.exitCode) + "): " + line +
                                 "\n" + result.output);
    }
    return result.output;
}

}  // namespace korvel::test
