// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <string_view>

// What a user typed as a trace target, reduced to what traceroute is given.
namespace korvel::TraceTarget {

// The bare target of `host`: a scheme, a path, a port, IPv6 brackets and one trailing dot are
// dropped. Nothing when the rest cannot be a host name, an IPv4 address or an IPv6 address
// (with an optional zone). No name is resolved and no address range is checked.
std::optional<std::string> validate(std::string_view host);

// Whether a validated target is traced over IPv6.
bool isIPv6(std::string_view target);

}  // namespace korvel::TraceTarget
