// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/addressing/ProbeError.h"

#include <cstring>

namespace korvel {

std::string ProbeError::errorDescription() const {
    switch (kind) {
        case Kind::resolution:
            return "Name konnte nicht aufgelöst werden (" + reason + ").";
        case Kind::socket:
            return "ICMP-Socket konnte nicht geöffnet werden (" + errorText(errorNumber) + ").";
    }
    return {};
}

std::string errorText(int errorNumber) {
    char buffer[256];
    // GNU strerror_r returns the message, which may or may not live in `buffer`.
    return strerror_r(errorNumber, buffer, sizeof buffer);
}

}  // namespace korvel
