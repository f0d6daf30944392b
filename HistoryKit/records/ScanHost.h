// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// One host found by a scan. Its identity is `ip`.
struct ScanHost {
    std::uint32_t ip = 0;  // the IPv4 address as its 32-bit value
    double rtt = 0;        // round-trip time in milliseconds
    std::optional<std::string> name;
    std::optional<std::string> mac;  // normalised form (MACAddress::normalize)
    std::optional<bool> arpOnly;     // true: seen only in the neighbour table
    // The device's IPv6 addresses (same MAC in the IPv6 neighbour table), ascending; none when
    // not surveyed. Stored only when there are any, so that readers that predate them ignore
    // the field.
    std::vector<std::string> ipv6;

    // True when every blank-separated piece of `query` (case-insensitive) occurs in the dotted
    // address, the name, the MAC, the MAC without colons, an IPv6 address, or `extra`. A blank
    // query matches.
    bool matches(std::string_view query, std::optional<std::string_view> extra) const;

    bool operator==(const ScanHost&) const = default;
};

}  // namespace korvel
