// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/probe/ProbeCommands.h"

namespace korvel::cli {

void addProbeCommands(CLI::App& app, Context& context) {
    addPingCommand(app, context);
    addSweepCommand(app, context);
    addMTUCommand(app, context);
    addScanCommand(app, context);
    addPortsCommand(app, context);
    addInterfacesCommand(app, context);
    addNeighboursCommand(app, context);
}

}  // namespace korvel::cli
