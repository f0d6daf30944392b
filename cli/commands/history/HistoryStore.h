// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/store/ScanStore.h"
#include "cli/support/Context.h"

#include <string>
#include <vector>

namespace korvel::cli {

// The user's scan history ($XDG_DATA_HOME/korvel/ScanHistory); a file that does not decode is
// moved aside, and the user is told where it went.
ScanStore openHistory(const Context& context);

// The network text under which `written` has scans: the text itself, or else its normalised
// form when it is an IPv4 network (192.168.1.7/24 finds 192.168.1.0/24, as `lan` stores it).
// The text itself when neither has scans.
std::string storedNetwork(ScanStore& store, const std::string& written);

}  // namespace korvel::cli
