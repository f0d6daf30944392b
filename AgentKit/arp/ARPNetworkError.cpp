// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPNetworkError.h"

namespace korvel {

std::string_view description(ARPNetworkError error) {
    switch (error) {
        case ARPNetworkError::invalid:
            return "Ungültiges Netz.";
        case ARPNetworkError::tooLarge:
            return "Das Netz ist zu groß (höchstens /20).";
    }
    return {};
}

}  // namespace korvel
