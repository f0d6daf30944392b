// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv4Scope.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// One IPv4 address as a number, first octet in the most significant byte (192.168.1.10 is
// 0xC0A8010A). Every 32-bit value is an address; ordering is the numeric order.
struct IPv4 {
    std::uint32_t rawValue = 0;

    constexpr IPv4() = default;
    constexpr explicit IPv4(std::uint32_t raw) : rawValue(raw) {}

    // Strict dotted quad: four pieces of one to three ASCII digits, each at most 255. Leading
    // zeros are decimal (010 is 10); no trimming, no octal or hexadecimal forms.
    static std::optional<IPv4> parse(std::string_view text);

    // Dotted quad without leading zeros ("10.0.0.1").
    std::string description() const;
    std::array<std::uint8_t, 4> octets() const;
    // "0x" and eight upper-case hexadecimal digits ("0xC0A80101").
    std::string hexString() const;
    // The classful letter: "A", "B", "C", "D" (multicast) or "E".
    std::string addressClass() const;
    IPv4Scope scope() const;

    friend constexpr auto operator<=>(IPv4, IPv4) = default;
    friend constexpr bool operator==(IPv4, IPv4) = default;
};

std::ostream& operator<<(std::ostream& out, IPv4 address);

}  // namespace korvel

template <>
struct std::hash<korvel::IPv4> {
    std::size_t operator()(korvel::IPv4 address) const noexcept {
        return std::hash<std::uint32_t>{}(address.rawValue);
    }
};
