// SPDX-License-Identifier: Apache-2.0
// The shell-style assignment files /etc/os-release and /etc/machine-info.
#include "platform/system/SystemInfo.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Feeds arbitrary text to the assignment reader and to the computer name lookup.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto value = korvel::platform::SystemInfo::assignedValue(text, "PRETTY_NAME");
    // A value is part of the text, so it can never be longer.
    if (value && value->size() > text.size()) __builtin_trap();
    // A name must result even when no assignment is found.
    if (korvel::platform::SystemInfo::computerName(text, "").empty()) __builtin_trap();
    return 0;
}
