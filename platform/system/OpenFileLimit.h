// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>

namespace korvel::platform {

// Raises the soft limit of open descriptors to the hard limit, so that the clients the agent
// holds and the connections a scan keeps in flight are bounded by what the administrator
// allows, not by the shell's 1024 default. The new soft limit, or why it could not be raised.
struct OpenFileLimit {
    std::optional<rlim_t> limit;
    std::string problem;
};
OpenFileLimit raiseOpenFileLimit();

}  // namespace korvel::platform
