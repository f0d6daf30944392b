// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/trace/TracerouteError.h"

namespace korvel {

// Maps the failure kind to its fixed German text; only launchFailed appends `detail`, the other
// kinds ignore it. A value outside the enumerators falls past the switch and gives an empty
// string.
std::string TracerouteError::description() const {
    switch (kind) {
        case Kind::sandboxed:
            return "Dieser Agent läuft in einer Sandbox und darf traceroute nicht starten.";
        case Kind::notFound:
            return "traceroute wurde auf diesem Mac nicht gefunden.";
        case Kind::invalidTarget:
            return "Ungültiges Ziel.";
        case Kind::launchFailed:
            return "traceroute konnte nicht gestartet werden: " + detail;
    }
    return {};
}

}  // namespace korvel
