// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/storage/SecretStore.h"

#include <sys/types.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace korvel {

// Where the system service keeps its state (systemd's StateDirectory=korvel-agent); its unit
// points XDG_CONFIG_HOME at config/ below it, so its code lies in config/korvel-agent/.
inline const std::filesystem::path kServiceStateDirectory = "/var/lib/korvel-agent";

// What `korvel-agent --show-code` reads.
struct CodeSources {
    std::string account;                     // "own:" + the computer's name
    platform::SecretStore* userStore;        // the caller's own store
    std::filesystem::path serviceDirectory;  // the system service's state directory
    uid_t user;                              // who asks
};

// Prints the pairing code in display form: the one in the caller's own store, else the system
// service's, which only root and the service's user may read (the headless service does not
// print it, since its output goes to the journal). Returns the exit status: 0, or 1 with the
// reason on `errors`.
int showCode(const CodeSources& sources, std::ostream& out, std::ostream& errors);

}  // namespace korvel
