// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One text form for hardware addresses, so that addresses from the ARP table, stored scans and
// the inventory compare as plain text: six lower-case two-digit groups joined by ":".
namespace korvel::MACAddress {

// Accepts colon or hyphen groups of one or two digits (mixed separators too), dotted groups and
// twelve bare digits, in any case, with blanks around. Nothing for malformed text and for the
// all-zero address; broadcast, multicast and local addresses are returned like any other.
std::optional<std::string> normalize(std::string_view text);

// The six bytes in the normalised form (the all-zero address included).
std::string format(const std::array<std::uint8_t, 6>& bytes);

}  // namespace korvel::MACAddress
