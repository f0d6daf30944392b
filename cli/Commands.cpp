#include "cli/Commands.h"

#include "cli/commands/AgentCommands.h"

namespace korvel::cli {

void registerCommands(CLI::App& app, Context& context) {
    addAgentCommands(app, context);
}

}  // namespace korvel::cli
