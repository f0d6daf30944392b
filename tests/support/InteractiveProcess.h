#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::test {

// A child process for tests that need a real peer (openssl s_server, s_client …), with its stdin
// on a pipe and its stdout and stderr together on another. Destroying it kills the child by its
// PID and reaps it, also when a test fails half-way; the child also dies with the test process.
class InteractiveProcess {
  public:
    // Starts argv[0], searched in PATH. Throws std::runtime_error when it is not installed.
    explicit InteractiveProcess(std::vector<std::string> argv);
    ~InteractiveProcess();
    InteractiveProcess(const InteractiveProcess&) = delete;
    InteractiveProcess& operator=(const InteractiveProcess&) = delete;

    pid_t pid() const { return pid_; }

    void write(std::string_view text);
    void closeInput();

    // Reads output until `text` has appeared, the child closed its output, or the time is up.
    bool waitForOutput(std::string_view text,
                       std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Everything read so far.
    const std::string& output() const { return output_; }

    // The exit status once the child has exited (-signal when it was killed); nothing if it
    // still runs at the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    // Bytes read within the time, 0 if none came, -1 once the output is closed.
    int readAvailable(int timeoutMs);

    pid_t pid_ = -1;
    int input_ = -1;
    int outputFd_ = -1;
    std::string output_;
    std::optional<int> exitStatus_;
};

}  // namespace korvel::test
