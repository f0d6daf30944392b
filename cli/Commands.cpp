// SPDX-License-Identifier: Apache-2.0
#include "cli/Commands.h"

#include "cli/commands/AgentCommands.h"
#include "cli/commands/HistoryCommands.h"
#include "cli/commands/ProbeCommands.h"
#include "cli/commands/SubnetCommands.h"

namespace korvel::cli {

void registerCommands(CLI::App& app, Context& context) {
    addAgentCommands(app, context);
    addProbeCommands(app, context);
    addSubnetCommands(app, context);
    addHistoryCommands(app, context);
}

}  // namespace korvel::cli
