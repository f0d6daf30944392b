// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "cli/support/Context.h"

#include <string>

// The history subcommands that compute over stored scans: comparison and inventory.
namespace korvel::cli {

// history diff OLD_ID NEW_ID.
void compareScans(Context& context, const std::string& oldID, const std::string& newID, bool json);
// history diff --network NETWORK: its two newest scans.
void compareNewest(Context& context, const std::string& network, bool json);
// history inventory NETWORK [--csv FILE]; an empty `csvFile` prints the inventory.
void showInventory(Context& context, const std::string& network, const std::string& csvFile,
                   bool json);

}  // namespace korvel::cli
