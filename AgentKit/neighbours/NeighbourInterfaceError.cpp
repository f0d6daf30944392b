// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/neighbours/NeighbourInterfaceError.h"

namespace korvel {

// Maps the survey's interface errors to fixed German sentences. The views point to string
// literals, so they never dangle; other values give an empty view.
std::string_view description(IPv6Survey::InterfaceError error) {
    switch (error) {
        case IPv6Survey::InterfaceError::unknown:
            return "Unbekannte Schnittstelle.";
        case IPv6Survey::InterfaceError::noIPv6:
            return "Auf dieser Schnittstelle gibt es kein IPv6-LAN.";
    }
    return {};
}

}  // namespace korvel
