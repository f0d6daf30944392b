// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel {

// Port lists as users type them: "22, 80;443 8000-8010".
namespace PortList {

// The most distinct ports a list may hold.
inline constexpr std::size_t maxPorts = 10000;

// Tokens separated by commas, semicolons and white space; each a port (1…65535, an optional
// leading "+") or a range "a-b" with a ≤ b. The distinct ports ascending, or nothing when any
// token is invalid, the text holds no token, or more than maxPorts ports result.
std::optional<std::vector<std::uint16_t>> parse(std::string_view text);

}  // namespace PortList

}  // namespace korvel
