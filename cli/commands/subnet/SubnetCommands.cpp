// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/subnet/SubnetCommands.h"

namespace korvel::cli {

// Registers the addressing subcommands on one app and context; help lists them in this order of
// registration.
void addSubnetCommands(CLI::App& app, Context& context) {
    addIPCommand(app, context);
    addAggregateCommand(app, context);
    addRangeCommand(app, context);
    addVLSMCommand(app, context);
    addConfigCommand(app, context);
}

}  // namespace korvel::cli
