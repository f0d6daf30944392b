// SPDX-License-Identifier: Apache-2.0
// Pairing codes typed by a user.
#include "AgentKit/pairing/AgentPairing.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Checks that a normalised pairing code has the fixed length, uses only the alphabet and survives
// formatting.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto code = korvel::AgentPairing::normalize(text);
    if (!code) return 0;
    if (code->size() != korvel::AgentPairing::codeLength) __builtin_trap();
    if (code->find_first_not_of(korvel::AgentPairing::alphabet) != std::string::npos)
        __builtin_trap();
    // The formatted text may differ from the code, but normalising it must give the same code
    // back.
    if (korvel::AgentPairing::normalize(korvel::AgentPairing::format(*code)) != code)
        __builtin_trap();
    return 0;
}
