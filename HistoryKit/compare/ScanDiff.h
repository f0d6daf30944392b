// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/ScanRecord.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace korvel {

// What changed between an earlier and a later scan of one network. Names and MACs compare
// without regard to case (Unicode case folding).
//
// A scan that lists one address more than once counts with its first host at that address.
struct ScanDiff {
    // A device found at another address, recognised by its MAC or, failing that, its name.
    struct Moved {
        std::optional<std::string> name;
        std::optional<std::string> mac;
        std::uint32_t from = 0;
        std::uint32_t to = 0;
        bool operator==(const Moved&) const = default;
    };
    // Same address, other name.
    struct Renamed {
        std::uint32_t ip = 0;
        std::string old;
        std::string now;  // the later name ("new" is a keyword here)
        bool operator==(const Renamed&) const = default;
    };
    // Same address, other MAC.
    struct MACChange {
        std::uint32_t ip = 0;
        std::string old;
        std::string now;
        bool operator==(const MACChange&) const = default;
    };

    std::vector<ScanHost> added;    // later scan's order
    std::vector<ScanHost> removed;  // earlier scan's order
    std::vector<Moved> moved;       // MAC moves (later scan's order), then name moves
    std::vector<Renamed> renamed;   // later scan's order
    std::vector<MACChange> macChanged;
    std::int64_t unchanged = 0;  // addresses in both scans with no MAC change (renamed included)

    static ScanDiff compare(const ScanRecord& old, const ScanRecord& now);

    // The addresses that are new in the later scan: added hosts and move targets.
    std::set<std::uint32_t> newIPs() const;

    bool operator==(const ScanDiff&) const = default;
};

}  // namespace korvel
