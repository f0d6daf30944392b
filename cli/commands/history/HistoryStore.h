// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/store/ScanStore.h"
#include "cli/support/Context.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvel::cli {

// The agent service's state directory (StateDirectory=korvel-agent in its unit) and the history
// its watch keeps there.
inline const std::filesystem::path kServiceStateDirectory = "/var/lib/korvel-agent";
std::filesystem::path serviceHistoryDirectory();

// Why the history in `stateDirectory` cannot be read by this user, in German; nothing when it
// can (a folder without scans yet included).
std::optional<std::string> systemHistoryProblem(const std::filesystem::path& stateDirectory);

// The scan history the context names: the user's ($XDG_DATA_HOME/korvel/ScanHistory), or with
// `--system` the agent service's. A file that does not decode is moved aside, and the user is
// told where it went. Nothing, with the error printed and exit code 1, when the service's
// history cannot be read.
std::optional<ScanStore> openHistory(Context& context);

// The network text under which `written` has scans: the text itself, or else its normalised
// form when it is an IPv4 network (192.168.1.7/24 finds 192.168.1.0/24, as `lan` stores it).
// The text itself when neither has scans.
std::string storedNetwork(ScanStore& store, const std::string& written);

}  // namespace korvel::cli
