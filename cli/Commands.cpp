// SPDX-License-Identifier: Apache-2.0
#include "cli/Commands.h"

#include "cli/commands/agent/AgentCommands.h"
#include "cli/commands/history/HistoryCommands.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/commands/subnet/SubnetCommands.h"

namespace korvel::cli {

// Adds the command groups in a fixed order to `app`. Each group receives the same `context` by
// reference, so their actions share one Context.
void registerCommands(CLI::App& app, Context& context) {
    addAgentCommands(app, context);
    addProbeCommands(app, context);
    addSubnetCommands(app, context);
    addHistoryCommands(app, context);
}

}  // namespace korvel::cli
