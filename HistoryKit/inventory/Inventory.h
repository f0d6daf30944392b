// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/InternetDate.h"
#include "HistoryKit/records/ScanRecord.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// One device of a network's inventory, merged from all its scans.
struct InventoryEntry {
    std::uint32_t ip = 0;                    // the address it had when last seen
    std::optional<std::string> mac;          // normalised; absent for devices known only by address
    std::vector<std::uint32_t> previousIPs;  // oldest first, no duplicates, never `ip`
    std::optional<std::string> name;         // the last name reported
    InternetDate::Date firstSeen;
    InternetDate::Date lastSeen;
    std::int64_t seenCount = 0;
    std::int64_t scansSinceFirstSeen = 0;  // from the first sighting to the newest scan
    bool isPresent = false;                // seen in the newest scan

    // The MAC, or "ip:" and the address as an unsigned decimal number (ip:3232235786).
    std::string id() const;

    bool operator==(const InventoryEntry&) const = default;
};

namespace Inventory {

// One entry per device over all `scans` (any order), sorted by address, then by id. A host
// without MAC at an address where several devices qualify is counted as the one whose id comes
// first in plain text order.
std::vector<InventoryEntry> build(const std::vector<ScanRecord>& scans);

// The semicolon-separated export: the header line, then one line per entry, each ending in a
// line feed. A field holding ";", a double quote, CR or LF is quoted (quotes doubled inside);
// a text field starting with "=", "+", "-", "@", a tab or CR gets a leading "'" so that a
// spreadsheet shows it instead of evaluating it.
std::string csv(const std::vector<InventoryEntry>& entries, std::string_view network);

// The same with an extra last column "Hersteller": `vendorOf` gives the text for each entry.
std::string csv(const std::vector<InventoryEntry>& entries, std::string_view network,
                const std::function<std::string(const InventoryEntry&)>& vendorOf);

}  // namespace Inventory

}  // namespace korvel
