// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/SnippetTypes.h"

namespace korvel {
namespace {

// Maps the snippet enumerations to their raw names, display texts and comment signs, and raw names
// back to values. The way back has no table of its own: it walks the list of all values and
// compares each one's rawValue, so both directions stay in step. A value missing from its list
// cannot be found by name.
template <class Enum, std::size_t N>
std::optional<Enum> named(const std::array<Enum, N>& all, std::string_view raw) {
    for (Enum value : all) {
        // The comparison is exact and case-sensitive, so "Cisco" does not match "cisco". Overload
        // resolution picks the rawValue for the enumeration at hand.
        if (rawValue(value) == raw) return value;
    }
    return std::nullopt;
}

}  // namespace

// These strings are also what vendorNamed accepts, so changing one changes which input is
// recognised.
std::string_view rawValue(Vendor vendor) {
    switch (vendor) {
        case Vendor::cisco:
            return "cisco";
        case Vendor::mikrotik:
            return "mikrotik";
        case Vendor::juniper:
            return "juniper";
        case Vendor::fortigate:
            return "fortigate";
        case Vendor::linux:
            return "linux";
    }
    // Only a value outside the enumeration gets here and yields an empty view.
    return {};
}

std::string_view rawValue(SnippetKind kind) {
    switch (kind) {
        case SnippetKind::interface:
            return "interface";
        case SnippetKind::dhcp:
            return "dhcp";
        case SnippetKind::acl:
            return "acl";
        case SnippetKind::route:
            return "route";
    }
    return {};
}

std::string_view rawValue(ACLAction action) {
    return action == ACLAction::permit ? "permit" : "deny";
}

std::optional<Vendor> vendorNamed(std::string_view raw) {
    return named(allVendors, raw);
}
std::optional<SnippetKind> snippetKindNamed(std::string_view raw) {
    return named(allSnippetKinds, raw);
}
std::optional<ACLAction> aclActionNamed(std::string_view raw) {
    return named(allACLActions, raw);
}

std::string_view displayName(Vendor vendor) {
    switch (vendor) {
        case Vendor::cisco:
            return "Cisco IOS";
        case Vendor::mikrotik:
            return "MikroTik RouterOS";
        case Vendor::juniper:
            return "Juniper Junos";
        case Vendor::fortigate:
            return "FortiGate";
        case Vendor::linux:
            return "Linux";
    }
    return {};
}

// Starts the header of each snippet and the notice that no DHCP pool fits, so it must be a comment
// sign the device accepts.
std::string_view commentCharacter(Vendor vendor) {
    return vendor == Vendor::cisco ? "!" : "#";
}

// German heading for the snippet's header line, separate from rawValue so that its wording can
// change without affecting the lookup by name.
std::string_view title(SnippetKind kind) {
    switch (kind) {
        case SnippetKind::interface:
            return "Schnittstelle";
        case SnippetKind::dhcp:
            return "DHCP-Server";
        case SnippetKind::acl:
            return "Zugriffsregel";
        case SnippetKind::route:
            return "Statische Route";
    }
    return {};
}

}  // namespace korvel
