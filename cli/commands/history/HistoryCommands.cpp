// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/history/HistoryCommands.h"

namespace korvel::cli {

// Registers the lan and history commands on the app, in that order.
void addHistoryCommands(CLI::App& app, Context& context) {
    addLANCommand(app, context);
    addHistoryCommand(app, context);
}

}  // namespace korvel::cli
