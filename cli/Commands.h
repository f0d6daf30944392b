// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"

#include <CLI/CLI.hpp>

namespace korvel::cli {

// Adds every command group's subcommands to `app`; their actions run with `context`.
void registerCommands(CLI::App& app, Context& context);

}  // namespace korvel::cli
