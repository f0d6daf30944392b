#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Starting child processes from a test that has threads: daemons in their own namespaces,
// short commands with a deadline. Used by the Avahi daemon fixture.
namespace korvel::test::spawning {

// The full path of an installed program (PATH, then the sbin directories).
std::optional<std::string> findProgram(const std::string& name);
// As findProgram; throws std::runtime_error when the program is missing.
std::string program(const std::string& name);

// The environment of this process as "NAME=value" entries.
std::vector<std::string> currentEnvironment();

// An owned file descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~Fd();
    int get() const { return fd_; }

  private:
    int fd_;
};

// {read end, write end}, both close-on-exec.
std::pair<Fd, Fd> makePipe();
Fd openForWriting(const std::filesystem::path& path);

enum class ReadEnd { complete, closed, timedOut };
// Reads from `fd` until `complete(text)` holds, the writer closes, or the time-out passes.
ReadEnd readUntil(int fd, std::string& text,
                  const std::function<bool(const std::string&)>& complete,
                  std::chrono::steady_clock::duration timeout);

struct Spawn {
    std::vector<std::string> argv;  // argv[0] is the full path
    std::vector<std::string> environment;
    int stdoutFd = -1;  // -1: /dev/null
    int stderrFd = -1;  // -1: /dev/null
    int netnsFd = -1;   // -1: the test's own network namespace
    // When set: a fresh tmpfs on /run, seen only by the child, with this directory made in it.
    std::optional<std::string> privateRunDirectory;
};

// Forks and executes. The child dies with the test process (SIGKILL), so that a crashed test
// leaves no daemon behind. Throws std::system_error when fork fails.
pid_t spawn(const Spawn& how);

struct CommandResult {
    int status = -1;     // as from waitpid; -1 when killed at the deadline
    std::string output;  // stdout and stderr together
};

// Runs a short command to its end; kills it when it overruns 30 seconds.
CommandResult runCommand(const std::vector<std::string>& argv,
                         const std::vector<std::string>& environment = currentEnvironment());
// As runCommand; throws std::runtime_error with the output unless the command exits with 0.
void runOrThrow(const std::vector<std::string>& argv);

// A child process that is ended (SIGTERM, then SIGKILL after 30 seconds) and reaped when
// dropped.
class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() { stop(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool hasExited();
    void stop();

  private:
    pid_t pid_;
};

}  // namespace korvel::test::spawning
