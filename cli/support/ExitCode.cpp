// SPDX-License-Identifier: Apache-2.0
#include "cli/support/ExitCode.h"

namespace korvel::cli {

// Holds the codes as fixed text, so a change to ExitCode has to be repeated here.
std::string exitCodeHelp() {
    return "Exit codes: 0 success, 1 the measurement reported an error, 2 usage error, "
           "3 connection or authentication failure, 130 interrupted.";
}

}  // namespace korvel::cli
