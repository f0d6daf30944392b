// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/ConfigGenerator.h"

#include "SubnetKit/config/SnippetBodies.h"

#include <algorithm>

namespace korvel::ConfigGenerator {

// Checks snippet inputs, computes the DHCP addresses and assembles the finished text from a header
// and the body lines of SnippetBodies. Control runs from snippet or all through validate to text,
// which filters the name and picks the body function by kind. dhcpRanges builds on dhcpPool, and
// the DHCP body calls back into both. Pool arithmetic is done in 64 bits and narrowed only after
// the bounds have been compared.
std::optional<Pool> dhcpPool(const SnippetInput& input) {
    if (input.network.prefix() > 30) return std::nullopt;
    const std::uint64_t first = input.network.firstHost().rawValue;
    const std::uint64_t last = input.network.lastHost().rawValue;
    const std::uint64_t gateway = input.gateway.rawValue;
    const std::uint64_t end = last == gateway ? last - 1 : last;
    // Without 32-bit wrap-around: a huge `reserved` leaves no pool instead of a wrapped one.
    std::uint64_t start =
        first + static_cast<std::uint64_t>(std::max<std::int64_t>(0, input.reserved));
    // With first host .1 as the gateway and nothing reserved, the pool starts at .2; with 10
    // reserved it starts at .11 and this step does nothing.
    if (start == gateway) ++start;
    // Also guards the casts below: end fits in 32 bits, so a start that is not above it fits too.
    if (end < start) return std::nullopt;
    return Pool{IPv4(static_cast<std::uint32_t>(start)), IPv4(static_cast<std::uint32_t>(end))};
}

std::vector<Pool> dhcpRanges(const SnippetInput& input) {
    auto pool = dhcpPool(input);
    if (!pool) return {};
    const IPv4 gateway = input.gateway;
    // The usual case of a gateway within the reserved start leaves the pool in one piece.
    if (gateway < pool->start || pool->end < gateway) return {*pool};
    std::vector<Pool> ranges;
    // A pool of .11 to .254 with gateway .100 becomes .11 to .99 and .101 to .254. The strict
    // comparisons keep both the subtraction and the addition inside the pool, so neither can wrap.
    if (pool->start < gateway) ranges.push_back({pool->start, IPv4(gateway.rawValue - 1)});
    if (gateway < pool->end) ranges.push_back({IPv4(gateway.rawValue + 1), pool->end});
    return ranges;
}

Expected<void, SnippetError> validate(const SnippetInput& input) {
    if (input.vlan && (*input.vlan < 1 || *input.vlan > 4094)) {
        return SnippetError{
            SnippetError::Kind::invalidVLAN,
            "Ungültige VLAN-ID " + std::to_string(*input.vlan) + ": erlaubt sind 1 bis 4094."};
    }
    const IPv4Network& network = input.network;
    if (input.gateway < network.firstHost() || network.lastHost() < input.gateway) {
        return SnippetError{SnippetError::Kind::gatewayOutsideNetwork,
                            "Das Gateway " + input.gateway.description() +
                                " ist keine Host-Adresse im Netz " + network.description() + "."};
    }
    return {};
}

// Works byte by byte, so a non-ASCII letter disappears completely: "Büro 1" becomes "Bro1".
// Different names can therefore end up the same.
std::string sanitizedName(std::string_view name) {
    std::string kept;
    for (char c : name) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (letter || digit || c == '-' || c == '_') kept += c;
    }
    return kept.empty() ? "LAN" : kept;
}

namespace {

// Does not validate. snippet and all do so first, while interfaces passes inputs without a VLAN
// and with the default gateway.
std::string text(SnippetKind kind, Vendor vendor, const SnippetInput& input) {
    // The bodies get this filtered name as an argument; input.name still holds the raw text and
    // should not be written into a snippet.
    const std::string name = sanitizedName(input.name);
    SnippetBodies::Lines body;
    switch (kind) {
        case SnippetKind::interface:
            body = SnippetBodies::interfaceLines(vendor, input, name);
            break;
        case SnippetKind::dhcp:
            body = SnippetBodies::dhcpLines(vendor, input, name);
            break;
        case SnippetKind::acl:
            body = SnippetBodies::aclLines(vendor, input, name);
            break;
        case SnippetKind::route:
            body = SnippetBodies::routeLines(vendor, input);
            break;
    }
    std::string result = std::string(commentCharacter(vendor)) + " " + std::string(title(kind)) +
                         " – " + input.network.description();
    for (const std::string& line : body) result += "\n" + line;
    return result;
}

}  // namespace

SnippetText snippet(SnippetKind kind, Vendor vendor, const SnippetInput& input) {
    if (auto valid = validate(input); !valid) return valid.error();
    return text(kind, vendor, input);
}

SnippetText all(Vendor vendor, const SnippetInput& input) {
    // One check before the loop is enough because each kind uses the same input, and a failure
    // returns no partial text.
    if (auto valid = validate(input); !valid) return valid.error();
    std::string result;
    for (SnippetKind kind : allSnippetKinds) {
        if (!result.empty()) result += "\n\n";
        result += text(kind, vendor, input);
    }
    return result;
}

std::string interfaces(std::span<const VLSM::Allocation> allocations, Vendor vendor) {
    std::string result;
    for (const VLSM::Allocation& allocation : allocations) {
        const SnippetInput input =
            SnippetInput::make({.network = allocation.network, .name = allocation.request.name});
        if (!result.empty()) result += "\n\n";
        result += text(SnippetKind::interface, vendor, input);
    }
    return result;
}

}  // namespace korvel::ConfigGenerator
