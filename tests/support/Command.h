#pragma once

#include <string>
#include <vector>

namespace korvel::test {

struct CommandResult {
    int exitCode = -1;   // -1 when the program could not be run or was killed by a signal
    std::string output;  // stdout and stderr interleaved
};

// Runs a program with an argument vector (no shell) and collects its output.
CommandResult runCommand(const std::vector<std::string>& argv);

// Runs a program and throws std::runtime_error with its output when it fails.
std::string mustRun(const std::vector<std::string>& argv);

bool isRoot();

}  // namespace korvel::test
