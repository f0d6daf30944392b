// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace korvel {

// Named port lists for scans. The raw value is also the identifier.
enum class PortPreset { common, web, admin, databases, mail, wellKnown };

namespace PortPresets {

inline constexpr std::array<PortPreset, 6> all{PortPreset::common, PortPreset::web,
                                               PortPreset::admin,  PortPreset::databases,
                                               PortPreset::mail,   PortPreset::wellKnown};

std::string_view rawValue(PortPreset preset);
std::optional<PortPreset> fromRawValue(std::string_view text);

// The preset's ports, ascending.
std::vector<std::uint16_t> ports(PortPreset preset);

}  // namespace PortPresets

// Ports that speak TLS from the first byte: a scan never reads a banner from them.
const std::set<std::uint16_t>& tlsPorts();
// Ports that are asked with an HTTP HEAD request for their banner.
const std::set<std::uint16_t>& httpPorts();

}  // namespace korvel
