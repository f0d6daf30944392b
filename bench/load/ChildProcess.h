#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace korvel::bench {

// A child program with its stdin and stdout on pipes. The destructor ends it (SIGTERM, then
// SIGKILL after a grace period) by its pid and reaps it.
class ChildProcess {
  public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of the child's stdout without its newline; nothing on end of output or
    // when `timeout` passes first.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    bool writeLine(const std::string& line);
    // Closes the child's stdin, telling it to finish.
    void closeInput();
    // Waits for the child to exit by itself; its exit status, or nothing on timeout.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Ends the child now (SIGTERM, then SIGKILL) and reaps it.
    void stop();
    // Hands stdout over to the caller (e.g. for a drain thread); the caller closes it.
    int releaseOutput();

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    std::optional<int> exitStatus_;
};

}  // namespace korvel::bench
