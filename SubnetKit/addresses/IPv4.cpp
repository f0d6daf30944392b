// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv4.h"

#include <cstdio>
#include <ostream>

namespace korvel {

std::optional<IPv4> IPv4::parse(std::string_view text) {
    // Four decimal octets of one to three digits, separated by single dots.
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index) {
        if (index > 0) {
            if (text.empty() || text.front() != '.') return std::nullopt;
            text.remove_prefix(1);
        }
        std::size_t digits = 0;
        unsigned octet = 0;
        while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
            if (++digits > 3) return std::nullopt;
            octet = octet * 10 + static_cast<unsigned>(text[digits - 1] - '0');
        }
        if (digits == 0 || octet > 255) return std::nullopt;
        text.remove_prefix(digits);
        value = (value << 8) | octet;
    }
    if (!text.empty()) return std::nullopt;
    return IPv4(value);
}

std::string IPv4::description() const {
    auto o = octets();
    return std::to_string(o[0]) + '.' + std::to_string(o[1]) + '.' + std::to_string(o[2]) + '.' +
           std::to_string(o[3]);
}

std::array<std::uint8_t, 4> IPv4::octets() const {
    return {static_cast<std::uint8_t>(rawValue >> 24), static_cast<std::uint8_t>(rawValue >> 16),
            static_cast<std::uint8_t>(rawValue >> 8), static_cast<std::uint8_t>(rawValue)};
}

std::string IPv4::hexString() const {
    char text[11];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(rawValue));
    return text;
}

std::string IPv4::addressClass() const {
    if (rawValue < 0x80000000u) return "A";
    if (rawValue < 0xC0000000u) return "B";
    if (rawValue < 0xE0000000u) return "C";
    if ((rawValue >> 28) == 0xE) return "D";
    return "E";
}

std::ostream& operator<<(std::ostream& out, IPv4 address) {
    return out << address.description();
}

}  // namespace korvel
