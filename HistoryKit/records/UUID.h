// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// A 128-bit identifier in its canonical 36-character text form (8-4-4-4-12 hexadecimal digits).
struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // A random (version 4) identifier from the kernel's random source.
    static UUID random();
    // The canonical form in either case; nothing for any other text.
    static std::optional<UUID> parse(std::string_view text);
    // The canonical form in upper case, as the history files store it.
    std::string description() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
    friend bool operator==(const UUID&, const UUID&) = default;
};

}  // namespace korvel
