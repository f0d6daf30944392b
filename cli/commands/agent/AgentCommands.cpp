// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/agent/AgentCommands.h"

namespace korvel::cli {

// Registers the agent subcommands on one app; CLI11 lists them in its help in the order of these
// calls.
void addAgentCommands(CLI::App& app, Context& context) {
    addAgentsCommand(app, context);
    addPairCommands(app, context);
    addHelloCommand(app, context);
    addTraceCommand(app, context);
    addARPCommand(app, context);
    addWatchCommand(app, context);
}

}  // namespace korvel::cli
