// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"

#include <string>
#include <string_view>
#include <variant>

// Turns one line printed by `traceroute -n` into a typed record. Pure and stateless; safe from
// any thread.
namespace korvel::TracerouteParser {

// The header line: the target as named on the command line and the address it resolved to.
struct Target {
    std::string host;
    std::string address;
    bool operator==(const Target&) const = default;
};

// Any other line, trimmed of surrounding white space.
struct Other {
    std::string text;
    bool operator==(const Other&) const = default;
};

// A hop line is a TraceHop: its TTL and its probes in printed order, never without probes.
using Line = std::variant<Target, TraceHop, Other>;

// Parses one line, with or without its line end. Ill-formed UTF-8 reads as U+FFFD, so every
// text in the result is valid UTF-8.
Line parse(std::string_view line);

}  // namespace korvel::TracerouteParser
