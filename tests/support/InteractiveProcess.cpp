#include "support/InteractiveProcess.h"

#include "support/Spawning.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace korvel::test {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return -WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

InteractiveProcess::InteractiveProcess(std::vector<std::string> argv) {
    // A child that exits before reading its input must not kill the test with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);

    argv[0] = spawning::program(argv[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    auto [inRead, inWrite] = spawning::makePipe();
    auto [outRead, outWrite] = spawning::makePipe();
    pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (pid_ == 0) {
        // Only plain system calls from here on: the parent has threads. The child dies with the
        // test process, so that a crashed test leaves no peer behind.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        ::dup2(inRead.get(), STDIN_FILENO);
        ::dup2(outWrite.get(), STDOUT_FILENO);
        ::dup2(outWrite.get(), STDERR_FILENO);
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    // Our ends outlive the pipe objects; the child's ends close with them.
    input_ = ::fcntl(inWrite.get(), F_DUPFD_CLOEXEC, 0);
    outputFd_ = ::fcntl(outRead.get(), F_DUPFD_CLOEXEC, 0);
}

InteractiveProcess::~InteractiveProcess() {
    closeFd(input_);
    if (pid_ > 0 && !exitStatus_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeFd(outputFd_);
}

void InteractiveProcess::write(std::string_view text) {
    while (!text.empty() && input_ >= 0) {
        ssize_t n = ::write(input_, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

void InteractiveProcess::closeInput() {
    closeFd(input_);
}

int InteractiveProcess::readAvailable(int timeoutMs) {
    if (outputFd_ < 0) return -1;
    pollfd p{outputFd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return 0;
    char buffer[4096];
    ssize_t n = ::read(outputFd_, buffer, sizeof buffer);
    if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
        return static_cast<int>(n);
    }
    if (n < 0 && errno == EINTR) return 0;
    closeFd(outputFd_);  // end of output
    return -1;
}

bool InteractiveProcess::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || readAvailable(static_cast<int>(left.count())) < 0) {
            return output_.find(text) != std::string::npos;
        }
    }
    return true;
}

std::optional<int> InteractiveProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (exitStatus_) return exitStatus_;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            exitStatus_ = statusOf(status);
            while (readAvailable(0) > 0) {  // collect what is left in the pipe
            }
            return exitStatus_;
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        // Keep the pipe drained so that the child never blocks on it while we wait.
        if (readAvailable(10) < 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace korvel::test
