// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"
#include "SubnetKit/config/SnippetInput.h"
#include "SubnetKit/config/SnippetTypes.h"
#include "SubnetKit/vlsm/VLSM.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel {

// An input no device would accept; carries the German text shown instead of a snippet.
struct SnippetError {
    enum class Kind { invalidVLAN, gatewayOutsideNetwork };

    Kind kind = Kind::invalidVLAN;
    std::string message;

    bool operator==(const SnippetError&) const = default;
};

using SnippetText = Expected<std::string, SnippetError>;

// Ready-to-paste configuration text for five device families. Values the generator cannot know
// (port names, next hop, firewall interfaces) are placeholder words in angle brackets.
namespace ConfigGenerator {

// An inclusive address range of the DHCP pool.
struct Pool {
    IPv4 start;
    IPv4 end;

    bool operator==(const Pool&) const = default;
};

// The pool after the reserved addresses, with the gateway moved off its first and last address;
// nothing for /31 and /32 or when nothing is left.
std::optional<Pool> dhcpPool(const SnippetInput& input);
// The pool as the ranges handed out: split in two around a gateway that lies inside it, so no
// client is ever given the router's address.
std::vector<Pool> dhcpRanges(const SnippetInput& input);

// The VLAN id lies in 1 … 4094 and the gateway is a host address of the network.
Expected<void, SnippetError> validate(const SnippetInput& input);

// The header line ("! Schnittstelle – 192.168.10.0/24"), a line feed, and the body.
SnippetText snippet(SnippetKind kind, Vendor vendor, const SnippetInput& input);
// The four snippets in kind order, separated by one empty line.
SnippetText all(Vendor vendor, const SnippetInput& input);
// One interface snippet per allocation (no VLAN, gateway = first host), separated by one empty
// line.
std::string interfaces(std::span<const VLSM::Allocation> allocations, Vendor vendor);

// Only ASCII letters, digits, "-" and "_" of the name; "LAN" when nothing is left.
std::string sanitizedName(std::string_view name);

}  // namespace ConfigGenerator
}  // namespace korvel
