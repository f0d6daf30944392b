// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"

#include <CLI/CLI.hpp>

namespace korvel::cli {

// ping, sweep, mtu, scan, ports, interfaces: diagnosing the network from this machine.
void addProbeCommands(CLI::App& app, Context& context);

// The subcommands of the group, one file each.
void addPingCommand(CLI::App& app, Context& context);
void addSweepCommand(CLI::App& app, Context& context);
void addMTUCommand(CLI::App& app, Context& context);
void addScanCommand(CLI::App& app, Context& context);
void addPortsCommand(CLI::App& app, Context& context);
void addInterfacesCommand(CLI::App& app, Context& context);
void addNeighboursCommand(CLI::App& app, Context& context);

}  // namespace korvel::cli
