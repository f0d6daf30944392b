// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/Hashing.h"
#include "SubnetKit/addresses/IPv6Scope.h"

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// One IPv6 address as two big-endian 64-bit halves; ordering is the numeric 128-bit order.
struct IPv6 {
    std::uint64_t high = 0;  // bytes 0...7, byte 0 most significant
    std::uint64_t low = 0;   // bytes 8...15

    constexpr IPv6() = default;
    constexpr IPv6(std::uint64_t high, std::uint64_t low) : high(high), low(low) {}

    // The 16 bytes in network order, as in a sockaddr_in6.
    static IPv6 fromBytes(const std::array<std::uint8_t, 16>& bytes);
    std::array<std::uint8_t, 16> bytes() const;

    // The system's text conversion (inet_pton): no blanks, zone suffix, brackets or prefix.
    static std::optional<IPv6> parse(std::string_view text);

    // The system's compressed form (inet_ntop), "2001:db8::1".
    std::string description() const;
    std::array<std::uint16_t, 8> groups() const;
    IPv6Scope scope() const;

    friend constexpr auto operator<=>(const IPv6&, const IPv6&) = default;
    friend constexpr bool operator==(const IPv6&, const IPv6&) = default;
};

std::ostream& operator<<(std::ostream& out, const IPv6& address);

}  // namespace korvel

template <>
struct std::hash<korvel::IPv6> {
    std::size_t operator()(const korvel::IPv6& address) const noexcept {
        std::size_t seed = 0;
        korvel::hashCombine(seed, address.high);
        korvel::hashCombine(seed, address.low);
        return seed;
    }
};
