// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace korvel {

// Why a trace could not run. The description is the German text of the final error event.
struct TracerouteError {
    enum class Kind { sandboxed, notFound, invalidTarget, launchFailed };

    Kind kind = Kind::notFound;
    std::string detail;  // launchFailed: the system's description of the failure

    std::string description() const;
    bool operator==(const TracerouteError&) const = default;
};

}  // namespace korvel
