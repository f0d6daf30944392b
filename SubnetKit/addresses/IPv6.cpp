// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv6.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <ostream>

namespace korvel {

// Converts IPv6 addresses between two 64-bit halves, 16 network-order bytes, eight 16-bit groups
// and text. The byte array is the bridge to the system: parsing fills it with inet_pton and packs
// it into the halves, while formatting unpacks the halves and hands the bytes to inet_ntop. All
// conversions use shifts on the values, so the byte order of the host does not matter.
IPv6 IPv6::fromBytes(const std::array<std::uint8_t, 16>& bytes) {
    IPv6 address;
    for (int i = 0; i < 8; ++i) {
        address.high = (address.high << 8) | bytes[i];
        address.low = (address.low << 8) | bytes[i + 8];
    }
    return address;
}

std::array<std::uint8_t, 16> IPv6::bytes() const {
    std::array<std::uint8_t, 16> bytes;
    for (int i = 0; i < 8; ++i) {
        // Byte 0 comes from the top, with a shift of 56, and byte 7 from the bottom, with a shift
        // of 0. The cast drops the higher bytes.
        bytes[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
        bytes[i + 8] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
    }
    return bytes;
}

std::optional<IPv6> IPv6::parse(std::string_view text) {
    // inet_pton reads up to a NUL; text with an embedded one is not an address.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // A string_view need not end in a NUL, which inet_pton requires, so the text is copied first.
    std::string terminated(text);
    std::array<std::uint8_t, 16> bytes;
    if (inet_pton(AF_INET6, terminated.c_str(), bytes.data()) != 1) return std::nullopt;
    return fromBytes(bytes);
}

std::string IPv6::description() const {
    auto raw = bytes();
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, raw.data(), text, sizeof text)) return text;
    // Uncompressed groups when the system conversion fails.
    std::string fallback;
    for (std::uint16_t group : groups()) {
        // Four hexadecimal digits and the terminating NUL take five characters, so a 16-bit group
        // fits.
        char piece[6];
        std::snprintf(piece, sizeof piece, "%04x", group);
        if (!fallback.empty()) fallback += ':';
        fallback += piece;
    }
    return fallback;
}

std::array<std::uint16_t, 8> IPv6::groups() const {
    std::array<std::uint16_t, 8> groups;
    for (int i = 0; i < 4; ++i) {
        groups[i] = static_cast<std::uint16_t>(high >> (48 - 16 * i));
        groups[i + 4] = static_cast<std::uint16_t>(low >> (48 - 16 * i));
    }
    return groups;
}

std::ostream& operator<<(std::ostream& out, const IPv6& address) {
    return out << address.description();
}

}  // namespace korvel
