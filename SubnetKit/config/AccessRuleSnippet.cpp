// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/SnippetBodies.h"

namespace korvel::SnippetBodies {
namespace {

// Builds the lines of an access rule for traffic from the input's network to an optional
// destination, in the syntax of each vendor. The action word comes from this function, and the
// addresses are written as CIDR, as a Cisco wildcard, or as address plus netmask for FortiGate.
// aclLines puts these parts together and repeats object names wherever one line refers to another.
// Without a destination the rule matches any target.
std::string verb(Vendor vendor, ACLAction action) {
    const bool permit = action == ACLAction::permit;
    switch (vendor) {
        case Vendor::cisco:
            return permit ? "permit" : "deny";
        case Vendor::mikrotik:
            return permit ? "accept" : "drop";
        case Vendor::juniper:
            return permit ? "accept" : "discard";
        case Vendor::fortigate:
            return permit ? "accept" : "deny";
        case Vendor::linux:
            return permit ? "ACCEPT" : "DROP";
    }
    // Reached only by a value outside the enumeration, since each vendor returns above.
    return {};
}

// Cisco's address form: "any", "host a.b.c.d", or the network address and its wildcard.
std::string ciscoAddress(const IPv4Network& network) {
    if (network.prefix() == 0) return "any";
    if (network.prefix() == 32) return "host " + network.networkAddress().description();
    return network.networkAddress().description() + " " + network.wildcard().description();
}

// Starts from the network address, so host bits of the stored address do not reach the rule.
std::string slashForm(const IPv4Network& network) {
    return network.networkAddress().description() + "/" + std::to_string(network.prefix());
}

}  // namespace

// Expects a name already reduced by sanitizedName, because it goes unescaped into quoted strings
// and command arguments. "LAN" gives the rule name "ACL-LAN".
Lines aclLines(Vendor vendor, const SnippetInput& input, const std::string& name) {
    const std::string acl = "ACL-" + name;
    const std::string action = verb(vendor, input.aclAction);
    const std::string net = slashForm(input.network);
    const auto& destination = input.aclDestination;
    switch (vendor) {
        case Vendor::cisco:
            return {"ip access-list extended " + acl,
                    " " + action + " ip " + ciscoAddress(input.network) + " " +
                        (destination ? ciscoAddress(*destination) : "any")};
        case Vendor::mikrotik:
            // The filter rule finds its sources through the list name, so both lines must use the
            // same bare name; the prefixed one serves only as the comment.
            return {"/ip firewall address-list add list=" + name + " address=" + net,
                    "/ip firewall filter add chain=forward src-address-list=" + name +
                        (destination ? " dst-address=" + slashForm(*destination) : "") +
                        " action=" + action + " comment=" + acl};
        case Vendor::juniper: {
            // Source, destination and action share one term, so both address conditions must hold
            // before the action applies.
            const std::string term = "set firewall family inet filter " + acl + " term 1 ";
            Lines lines = {term + "from source-address " + net};
            if (destination)
                lines.push_back(term + "from destination-address " + slashForm(*destination));
            lines.push_back(term + "then " + action);
            return lines;
        }
        case Vendor::fortigate: {
            Lines lines = {"config firewall address", "    edit \"" + name + "\"",
                           "        set subnet " + input.network.networkAddress().description() +
                               " " + input.network.netmask().description(),
                           "    next"};
            // The destination object has to be inserted before the "end" below, which closes the
            // address section.
            if (destination) {
                lines.insert(lines.end(),
                             {"    edit \"" + name + "-ZIEL\"",
                              "        set subnet " + destination->networkAddress().description() +
                                  " " + destination->netmask().description(),
                              "    next"});
            }
            // Must repeat the name of the object created above exactly; "all" stands in when no
            // destination object was created.
            const std::string dstaddr = destination ? name + "-ZIEL" : "all";
            lines.insert(
                lines.end(),
                {"end", "config firewall policy", "    edit 0", "        set name \"" + acl + "\"",
                 "        set srcintf \"<QUELL-INTERFACE>\"",
                 "        set dstintf \"<ZIEL-INTERFACE>\"", "        set srcaddr \"" + name + "\"",
                 "        set dstaddr \"" + dstaddr + "\"", "        set action " + action,
                 "        set schedule \"always\"", "        set service \"ALL\"", "    next",
                 "end"});
            return lines;
        }
        case Vendor::linux:
            // -A appends to the chain, so rules already in FORWARD are matched before this one.
            return {"iptables -A FORWARD -s " + net +
                    (destination ? " -d " + slashForm(*destination) : "") + " -j " + action};
    }
    return {};
}

}  // namespace korvel::SnippetBodies
