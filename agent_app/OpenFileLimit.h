#pragma once

#include <sys/resource.h>

#include <optional>
#include <string>

namespace korvel {

// Raises the soft limit of open descriptors to the hard limit, so that the number of clients
// the agent can hold is bounded by what the administrator allows, not by the shell's 1024
// default. The new soft limit, or why it could not be raised.
struct OpenFileLimit {
    std::optional<rlim_t> limit;
    std::string problem;
};
OpenFileLimit raiseOpenFileLimit();

}  // namespace korvel
