// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// One host found by a scan. Its identity is `ip`.
struct ScanHost {
    std::uint32_t ip = 0;  // the IPv4 address as its 32-bit value
    double rtt = 0;        // round-trip time in milliseconds
    std::optional<std::string> name;
    std::optional<std::string> mac;  // normalised form (MACAddress::normalize)
    std::optional<bool> arpOnly;     // true: seen only in the neighbour table

    // True when every blank-separated piece of `query` (case-insensitive) occurs in the dotted
    // address, the name, the MAC, the MAC without colons, or `extra`. A blank query matches.
    bool matches(std::string_view query, std::optional<std::string_view> extra) const;

    bool operator==(const ScanHost&) const = default;
};

}  // namespace korvel
