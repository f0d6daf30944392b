// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"

#include <CLI/CLI.hpp>

namespace korvel::cli {

// lan, history: scans of a LAN kept per network, compared and merged into an inventory.
void addHistoryCommands(CLI::App& app, Context& context);

// The subcommands of the group, one file each.
void addLANCommand(CLI::App& app, Context& context);
void addHistoryCommand(CLI::App& app, Context& context);

}  // namespace korvel::cli
