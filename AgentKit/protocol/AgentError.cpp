// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentError.h"

namespace korvel {

std::string AgentError::description() const {
    switch (code_) {
        case Code::connectionFailed:
        case Code::remote:
            return payload_;
        case Code::invalidCode:
            return "Der Kopplungscode ist ungültig. Er besteht aus 12 Zeichen, z. B. "
                   "5A4S-0BIC-C9VF.";
        case Code::closed:
            return "Die Verbindung zum Agent wurde beendet.";
    }
    return payload_;
}

}  // namespace korvel
