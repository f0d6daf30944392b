// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/ChangeTracker.h"

#include "HistoryKit/compare/ScanDiff.h"

#include <algorithm>
#include <set>

namespace korvel {

// Compares each scan with a remembered one and turns the differences into changes. The remembered
// record is the latest scan plus the hosts it lacked that have not yet used up their allowed
// misses, with the counts kept beside it by address. Each call to observe() replaces both
// together, so the next comparison starts from matching state.
ChangeTracker::ChangeTracker(int missingRounds) : missingRounds_(std::max(missingRounds, 1)) {}

void ChangeTracker::start(const ScanRecord& scan) {
    known_ = scan;
    missed_.clear();
}

std::size_t ChangeTracker::knownCount() const {
    if (!known_) return 0;
    // A set, so that an address listed more than once counts once.
    std::set<std::uint32_t> addresses;
    for (const ScanHost& host : known_->hosts) addresses.insert(host.ip);
    return addresses.size();
}

std::vector<WatchChange> ChangeTracker::observe(const ScanRecord& scan) {
    std::vector<WatchChange> changes;
    if (!known_) {
        start(scan);
        return changes;
    }
    const ScanDiff diff = ScanDiff::compare(*known_, scan);
    const std::string& network = scan.network;
    for (const ScanHost& host : diff.added) {
        changes.push_back({.kind = WatchChange::Kind::joined,
                           .network = network,
                           .ip = host.ip,
                           .mac = host.mac,
                           .name = host.name});
    }
    for (const ScanDiff::Moved& move : diff.moved) {
        changes.push_back({.kind = WatchChange::Kind::moved,
                           .network = network,
                           .ip = move.to,
                           .from = move.from,
                           .mac = move.mac,
                           .name = move.name});
    }
    for (const ScanDiff::MACChange& change : diff.macChanged) {
        changes.push_back({.kind = WatchChange::Kind::newMAC,
                           .network = network,
                           .ip = change.ip,
                           .mac = change.now,
                           .oldMAC = change.old});
    }
    for (const ScanDiff::Renamed& rename : diff.renamed) {
        changes.push_back({.kind = WatchChange::Kind::renamed,
                           .network = network,
                           .ip = rename.ip,
                           .name = rename.now,
                           .oldName = rename.old});
    }

    // The devices this round missed: gone after enough rounds, else still known.
    std::map<std::uint32_t, int> missed;
    std::vector<ScanHost> stillKnown;
    for (const ScanHost& host : diff.removed) {
        auto earlier = missed_.find(host.ip);
        // With `missingRounds_` at 3, the first and second miss store 1 and 2 and the third
        // reports the device as gone. It is then carried over nowhere, so it is reported once.
        int rounds = (earlier == missed_.end() ? 0 : earlier->second) + 1;
        if (rounds >= missingRounds_) {
            changes.push_back({.kind = WatchChange::Kind::gone,
                               .network = network,
                               .ip = host.ip,
                               .mac = host.mac,
                               .name = host.name});
        } else {
            missed[host.ip] = rounds;
            stillKnown.push_back(host);
        }
    }
    ScanRecord known = scan;
    // Without the absent hosts in the record, the next round could neither count another miss nor
    // recognise a returning device as known.
    known.hosts.insert(known.hosts.end(), stillKnown.begin(), stillKnown.end());
    // Stable, so for equal addresses the scan's own entry stays ahead of a carried one.
    std::stable_sort(known.hosts.begin(), known.hosts.end(),
                     [](const ScanHost& a, const ScanHost& b) { return a.ip < b.ip; });
    known_ = std::move(known);
    // Replaced, not merged: a device seen again has no entry in the new map, and its count starts
    // over at its next miss.
    missed_ = std::move(missed);
    return changes;
}

}  // namespace korvel
