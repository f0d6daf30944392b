// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace korvel {

// The device families a snippet is written for; the raw value is the identity.
enum class Vendor { cisco, mikrotik, juniper, fortigate, linux };
inline constexpr std::array allVendors = {Vendor::cisco, Vendor::mikrotik, Vendor::juniper,
                                          Vendor::fortigate, Vendor::linux};

enum class SnippetKind { interface, dhcp, acl, route };
inline constexpr std::array allSnippetKinds = {SnippetKind::interface, SnippetKind::dhcp,
                                               SnippetKind::acl, SnippetKind::route};

enum class ACLAction { permit, deny };
inline constexpr std::array allACLActions = {ACLAction::permit, ACLAction::deny};

// "cisco", "mikrotik", …; "interface", "dhcp", …; "permit", "deny".
std::string_view rawValue(Vendor vendor);
std::string_view rawValue(SnippetKind kind);
std::string_view rawValue(ACLAction action);
std::optional<Vendor> vendorNamed(std::string_view raw);
std::optional<SnippetKind> snippetKindNamed(std::string_view raw);
std::optional<ACLAction> aclActionNamed(std::string_view raw);

// "Cisco IOS", "MikroTik RouterOS", "Juniper Junos", "FortiGate", "Linux".
std::string_view displayName(Vendor vendor);
// The character that starts a comment line in the vendor's configuration language.
std::string_view commentCharacter(Vendor vendor);
// "Schnittstelle", "DHCP-Server", "Zugriffsregel", "Statische Route".
std::string_view title(SnippetKind kind);

}  // namespace korvel
