// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"

#include <CLI/CLI.hpp>

namespace korvel::cli {

// ip, aggregate, range, vlsm, config: the addressing toolkit. Pure computations: they read
// their arguments (aggregate also files or stdin) and contact no host.
void addSubnetCommands(CLI::App& app, Context& context);

// The subcommands of the group, one file each.
void addIPCommand(CLI::App& app, Context& context);
void addAggregateCommand(CLI::App& app, Context& context);
void addRangeCommand(CLI::App& app, Context& context);
void addVLSMCommand(CLI::App& app, Context& context);
void addConfigCommand(CLI::App& app, Context& context);

}  // namespace korvel::cli
