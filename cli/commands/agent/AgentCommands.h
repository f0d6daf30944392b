// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"

#include <CLI/CLI.hpp>

namespace korvel::cli {

// agents, pair, unpair, hello, trace, arp, watch: finding agents and talking to them.
void addAgentCommands(CLI::App& app, Context& context);

// The subcommands of the group, one file each.
void addAgentsCommand(CLI::App& app, Context& context);
void addPairCommands(CLI::App& app, Context& context);
void addHelloCommand(CLI::App& app, Context& context);
void addTraceCommand(CLI::App& app, Context& context);
void addARPCommand(CLI::App& app, Context& context);
void addWatchCommand(CLI::App& app, Context& context);

}  // namespace korvel::cli
