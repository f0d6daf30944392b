// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace korvel::cli {

// The exit status of `korvel`, the same for every subcommand.
enum class ExitCode : int {
    ok = 0,
    measurementError = 1,  // the measurement ran and reported an error
    usage = 2,             // bad arguments
    connection = 3,        // no connection to the agent, or the code was refused
    interrupted = 130,     // Ctrl-C or SIGTERM
};

// The exit codes as a help footer, for `--help` of the program and of each subcommand.
std::string exitCodeHelp();

}  // namespace korvel::cli
