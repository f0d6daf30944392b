// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace korvel {

// Display names of well-known TCP (and some UDP) ports. A port outside the table has no name;
// there is deliberately no fallback to /etc/services.
namespace PortService {

// The whole table, built once on first use.
const std::map<std::uint16_t, std::string>& names();

std::optional<std::string> name(std::uint16_t port);

}  // namespace PortService

}  // namespace korvel
