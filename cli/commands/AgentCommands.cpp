/*
 * Registers the agent commands by passing `app` and `context` to addAgentsCommand.
 */
#include "cli/commands/AgentCommands.h"

namespace korvel::cli {

void addAgentCommands(CLI::App& app, Context& context) {
    addAgentsCommand(app, context);
}

}  // namespace korvel::cli
