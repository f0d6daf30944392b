// SPDX-License-Identifier: Apache-2.0
// korvel: the command-line client of the Korvel agent, plus the probing, addressing and history
// tools. Each subcommand lives in cli/commands/; this file only parses and maps exit codes.

#include "cli/Commands.h"
#include "cli/support/Context.h"
#include "cli/support/ExitCode.h"
#include "platform/system/OpenFileLimit.h"

#include <CLI/CLI.hpp>

#include <iostream>

int main(int argc, char** argv) {
    using korvel::cli::ExitCode;
    // Scans keep a descriptor per connection attempt in flight; where the limit stays low, they
    // clamp their window to it.
    korvel::platform::raiseOpenFileLimit();
    // Owned here and outliving every command: a command's sockets and timers live on it. Sized
    // for one command, not for the agent: a port scan runs on two threads instead of 22.
    auto runtime = korvel::platform::Runtime::sizedForCommand();
    korvel::cli::Context context(*runtime, std::cout, std::cerr);
    CLI::App app("korvel: talk to Korvel agents and diagnose the network from this machine.",
                 "korvel");
    app.require_subcommand(1);
    app.footer(korvel::cli::exitCodeHelp());
    korvel::cli::registerCommands(app, context);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Help and version requests are successes; every other parse error is a usage error.
        int code = app.exit(error);
        return code == 0 ? 0 : static_cast<int>(ExitCode::usage);
    }
    std::cout.flush();
    return static_cast<int>(context.exitCode());
}
