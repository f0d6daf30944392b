// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/WatchChange.h"

#include "SubnetKit/addresses/IPv4.h"

namespace korvel {
namespace {

std::string address(std::uint32_t ip) {
    return IPv4(ip).description();
}

// " (MAC, name)" with what is known, or nothing.
std::string identity(const std::optional<std::string>& mac,
                     const std::optional<std::string>& name) {
    // The leading space lets callers append the result directly. A MAC and the name "nas" give "
    // (MAC, nas)", the name alone " (nas)", and neither gives an empty string.
    std::string text;
    if (mac) text = *mac;
    if (name) text += (text.empty() ? "" : ", ") + *name;
    return text.empty() ? text : " (" + text + ")";
}

}  // namespace

// changeFromRecord() finds a kind by comparing with these texts, so altering one breaks the
// reading of records written with the old text.
std::string_view kindName(WatchChange::Kind kind) {
    switch (kind) {
        case WatchChange::Kind::joined:
            return "joined";
        case WatchChange::Kind::gone:
            return "gone";
        case WatchChange::Kind::moved:
            return "moved";
        case WatchChange::Kind::newMAC:
            return "new-mac";
        case WatchChange::Kind::renamed:
            return "renamed";
    }
    // Reached only by a value outside the enumeration. The switch has no default, so compilers can
    // warn when a new kind is left out.
    return "joined";
}

// For a new MAC or a new name the line shows the old and the new value and leaves out the identity
// suffix. Optional fields that are absent get a placeholder, so an incomplete change can still be
// described.
std::string describe(const WatchChange& change) {
    switch (change.kind) {
        case WatchChange::Kind::joined:
            return "Neues Gerät: " + address(change.ip) + identity(change.mac, change.name);
        case WatchChange::Kind::gone:
            return "Gerät fort: " + address(change.ip) + identity(change.mac, change.name);
        case WatchChange::Kind::moved:
            return "Gerät umgezogen: " + address(change.from.value_or(0)) + " → " +
                   address(change.ip) + identity(change.mac, change.name);
        case WatchChange::Kind::newMAC:
            return "Neue MAC an " + address(change.ip) + ": " + change.oldMAC.value_or("?") +
                   " → " + change.mac.value_or("?");
        case WatchChange::Kind::renamed:
            return "Gerät umbenannt: " + address(change.ip) + ": " + change.oldName.value_or("?") +
                   " → " + change.name.value_or("?");
    }
    return {};
}

}  // namespace korvel
