// SPDX-License-Identifier: Apache-2.0
#include "platform/system/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

extern char** environ;

namespace korvel::platform {
namespace {

// glibc 2.36 declares the pidfd calls without C linkage for C++, so call the kernel directly.
int openProcessFd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0u));
}

int sendSignal(int processFd, int number) {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, processFd, number, nullptr, 0u));
}

// Owns a descriptor until it is released to its final owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        adopt(other.release());
        return *this;
    }
    void adopt(int fd) {
        reset();
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_ = -1;
};

struct Pipe {
    UniqueFd read, write;
};

Expected<Pipe, std::error_code> makePipe() {
    int fds[2];
    // Close-on-exec, so no other child started meanwhile inherits our ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::error_code(errno, std::system_category());
    Pipe pipe;
    pipe.read.adopt(fds[0]);
    pipe.write.adopt(fds[1]);
    return pipe;
}

// The child's standard input: a socket pair rather than a pipe, so that the owner's writes can
// pass MSG_NOSIGNAL and a child that exits without reading yields EPIPE, not a SIGPIPE that
// would end the owner.
Expected<Pipe, std::error_code> makeInputPair() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        return std::error_code(errno, std::system_category());
    }
    ::shutdown(fds[0], SHUT_WR);
    ::shutdown(fds[1], SHUT_RD);
    Pipe pair;
    pair.read.adopt(fds[0]);
    pair.write.adopt(fds[1]);
    return pair;
}

// Spawn settings that give the child its two pipes and nothing else of ours, and a clean signal
// state: nothing blocked, every signal at its default (the parent may ignore SIGPIPE).
class SpawnSettings {
  public:
    SpawnSettings(int outputFd, int errorFd, int inputFd) {
        posix_spawn_file_actions_init(&actions_);
        if (inputFd >= 0) posix_spawn_file_actions_adddup2(&actions_, inputFd, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions_, outputFd, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions_, errorFd, STDERR_FILENO);
        // Sockets opened by Asio are not close-on-exec. A child holding a copy of a client's
        // connection would keep it open after we close it, so the peer would see no end.
        posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1);
        posix_spawnattr_init(&attributes_);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attributes_, &none);
        posix_spawnattr_setsigdefault(&attributes_, &all);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSettings(const SpawnSettings&) = delete;
    SpawnSettings& operator=(const SpawnSettings&) = delete;

    const posix_spawn_file_actions_t* actions() const { return &actions_; }
    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

ChildProcess::Exit exitOf(const siginfo_t& info) {
    ChildProcess::Exit exit;
    if (info.si_code == CLD_EXITED) {
        exit.code = info.si_status;
    } else {
        exit.signal = info.si_status;
    }
    return exit;
}

}  // namespace

Expected<std::unique_ptr<ChildProcess>, std::error_code> ChildProcess::start(
    const asio::any_io_executor& executor, const std::string& program,
    const std::vector<std::string>& arguments, Input input) {
    auto outputPipe = makePipe();
    if (!outputPipe) return outputPipe.error();
    auto errorPipe = makePipe();
    if (!errorPipe) return errorPipe.error();
    Pipe& output = *outputPipe;
    Pipe& errors = *errorPipe;
    Pipe inputPipe;
    if (input == Input::pipe) {
        auto pair = makeInputPair();
        if (!pair) return pair.error();
        inputPipe = std::move(*pair);
    }

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc;
    {
        SpawnSettings settings(output.write.get(), errors.write.get(), inputPipe.read.get());
        // glibc reports a failed exec (missing file, no permission, bad interpreter) here.
        rc = ::posix_spawn(&pid, program.c_str(), settings.actions(), settings.attributes(),
                           argv.data(), environ);
    }
    output.write.reset();
    errors.write.reset();
    inputPipe.read.reset();
    if (rc != 0) return std::error_code(rc, std::system_category());

    UniqueFd processFd(openProcessFd(pid));
    if (processFd.get() < 0) {
        std::error_code error(errno, std::system_category());
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    return std::unique_ptr<ChildProcess>(
        new ChildProcess(executor, pid, processFd.release(), output.read.release(),
                         errors.read.release(), inputPipe.write.release()));
}

ChildProcess::ChildProcess(const asio::any_io_executor& executor, pid_t pid, int processFd,
                           int outputFd, int errorFd, int inputFd)
    : pid_(pid),
      exitNotifier_(executor, processFd),
      output_(executor, outputFd),
      error_(executor, errorFd),
      input_(executor) {
    // Reads of the pipes return at once with would_block instead of waiting in poll().
    output_.non_blocking(true);
    error_.non_blocking(true);
    if (inputFd >= 0) {
        input_.assign(inputFd);
        input_.non_blocking(true);
    }
}

ChildProcess::~ChildProcess() {
    if (exit_) return;
    sendSignal(exitNotifier_.native_handle(), SIGKILL);
    // By pid: waitid on a non-blocking process descriptor would not wait. The pid cannot have
    // been recycled, since the child has not been reaped.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED) < 0 && errno == EINTR) {
    }
}

void ChildProcess::signal(int number) {
    if (!exit_) sendSignal(exitNotifier_.native_handle(), number);
}

std::optional<ChildProcess::Exit> ChildProcess::reap() {
    if (exit_) return exit_;
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PIDFD, static_cast<id_t>(exitNotifier_.native_handle()), &info,
                      WEXITED | WNOHANG);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0) {
        // ECHILD: someone else collected it (SIGCHLD ignored); its status is lost.
        if (errno == ECHILD) exit_ = Exit{std::nullopt, std::nullopt};
        return exit_;
    }
    if (info.si_pid == 0) return std::nullopt;  // still running
    exit_ = exitOf(info);
    return exit_;
}

}  // namespace korvel::platform
