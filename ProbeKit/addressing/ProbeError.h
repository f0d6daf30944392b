// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"

#include <cstdint>
#include <string>
#include <utility>

namespace korvel {

// Why a probe address could not be resolved or an ICMP socket not be opened. Carries the
// German text shown to the user.
struct ProbeError {
    enum class Kind { resolution, socket };

    Kind kind = Kind::resolution;
    std::string reason;            // resolution: the resolver's message
    std::int32_t errorNumber = 0;  // socket: the operating-system error number

    static ProbeError resolution(std::string reason) {
        return {Kind::resolution, std::move(reason), 0};
    }
    static ProbeError socket(std::int32_t errorNumber) { return {Kind::socket, {}, errorNumber}; }

    std::string errorDescription() const;

    bool operator==(const ProbeError&) const = default;
};

// The platform's message for an error number, as strerror gives it (thread-safe).
std::string errorText(int errorNumber);

}  // namespace korvel
