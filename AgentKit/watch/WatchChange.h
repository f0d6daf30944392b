// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// One change a watch round found on a watched network.
struct WatchChange {
    enum class Kind {
        joined,   // a device at an address that was free
        gone,     // a device missing for the watch's number of rounds
        moved,    // a known device (by MAC, else by name) at another address
        newMAC,   // another MAC at a known address
        renamed,  // another name at a known address
    };

    Kind kind = Kind::joined;
    std::string network;                 // the watched network's normalised text
    std::uint32_t ip = 0;                // the address now; for gone the last one seen
    std::optional<std::uint32_t> from;   // moved: the earlier address
    std::optional<std::string> mac;      // the MAC now (newMAC: the new one)
    std::optional<std::string> oldMAC;   // newMAC
    std::optional<std::string> name;     // the name now (renamed: the new one)
    std::optional<std::string> oldName;  // renamed

    bool operator==(const WatchChange&) const = default;
};

// The kind's name in machine-read output (journal field KORVEL_CHANGE, the hook's JSON):
// "joined", "gone", "moved", "new-mac", "renamed".
std::string_view kindName(WatchChange::Kind kind);

// One line for a person, in German, without the network; addresses, MACs and names as they came
// from outside (the caller passes the line through UnicodeText::visible).
std::string describe(const WatchChange& change);

}  // namespace korvel
