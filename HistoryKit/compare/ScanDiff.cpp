// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/compare/ScanDiff.h"

#include "Common/text/CaseFolding.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace korvel {
namespace {

// A host with its name and MAC case-folded once, for the comparisons below.
struct Folded {
    // Points into the compared record, which must outlive this. Results are copied from here, so
    // they show the original spelling and not the folded one.
    const ScanHost* host;
    std::optional<std::string> name;
    std::optional<std::string> mac;
};

std::optional<std::string> fold(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return CaseFolding::folded(*text);
}

// The hosts in order, each address once (its first host), and a table from address to index.
struct Scan {
    std::vector<Folded> hosts;
    std::unordered_map<std::uint32_t, std::size_t> byAddress;

    explicit Scan(const ScanRecord& record) {
        hosts.reserve(record.hosts.size());
        for (const ScanHost& host : record.hosts) {
            // The index offered is the one the host is about to take. For a known address emplace
            // changes nothing and the host is skipped, so table and vector stay in step.
            if (!byAddress.emplace(host.ip, hosts.size()).second) continue;
            hosts.push_back(Folded{&host, fold(host.name), fold(host.mac)});
        }
    }
    // Null when the scan has no host at `ip`. The pointer stays valid because `hosts` does not
    // grow after construction.
    const Folded* at(std::uint32_t ip) const {
        auto found = byAddress.find(ip);
        return found == byAddress.end() ? nullptr : &hosts[found->second];
    }
};

}  // namespace

// Splits the addresses into new, gone and shared ones, reports on the shared ones, then pairs new
// hosts with old ones, first by MAC and then by name. Whatever finds no partner ends up as added
// or removed.
ScanDiff ScanDiff::compare(const ScanRecord& oldRecord, const ScanRecord& newRecord) {
    const Scan old(oldRecord);
    const Scan now(newRecord);
    ScanDiff diff;

    // Candidates, kept as indices with a flag so that taking one out keeps the others' order.
    std::vector<std::size_t> added;    // into now.hosts
    std::vector<std::size_t> removed;  // into old.hosts
    for (std::size_t i = 0; i < now.hosts.size(); ++i) {
        if (!old.at(now.hosts[i].host->ip)) added.push_back(i);
    }
    for (std::size_t i = 0; i < old.hosts.size(); ++i) {
        if (!now.at(old.hosts[i].host->ip)) removed.push_back(i);
    }
    // Indexed by position in now.hosts, not by position in `added`.
    std::vector<bool> addedTaken(now.hosts.size(), false);

    // Same address.
    for (const Folded& n : now.hosts) {
        const Folded* o = old.at(n.host->ip);
        if (!o) continue;
        // Only two known MACs that differ count as a change. If either scan lacks the MAC, the
        // address counts as unchanged and may still be reported as renamed; after a MAC change a
        // new name is not reported.
        if (n.mac && o->mac && *n.mac != *o->mac) {
            diff.macChanged.push_back({n.host->ip, *o->host->mac, *n.host->mac});
            continue;
        }
        diff.unchanged += 1;
        if (n.name && o->name && *n.name != *o->name) {
            diff.renamed.push_back({n.host->ip, *o->host->name, *n.host->name});
        }
    }

    // Moves by MAC: the earlier scan's hosts by folded MAC, in order.
    std::unordered_map<std::string, std::vector<const Folded*>> oldByMAC;
    // Takes in all old hosts, not just the removed ones, since another device may have taken over
    // the address. If MAC A was at .5 and the later scan has B at .5 and A at .9, the result holds
    // both a MAC change at .5 and a move from .5 to .9.
    for (const Folded& o : old.hosts) {
        if (o.mac) oldByMAC[*o.mac].push_back(&o);
    }
    std::unordered_set<std::uint32_t> movedFrom;
    for (std::size_t index : added) {
        const Folded& n = now.hosts[index];
        if (!n.mac) continue;
        auto candidates = oldByMAC.find(*n.mac);
        if (candidates == oldByMAC.end()) continue;
        const Folded* match = nullptr;
        for (const Folded* o : candidates->second) {
            // An old address is the source of one move at most, even if several new hosts share
            // its MAC.
            if (o->host->ip != n.host->ip && !movedFrom.contains(o->host->ip)) {
                match = o;
                break;
            }
        }
        if (!match) continue;
        // The device is still at its old address as well: not a move.
        const Folded* stillThere = now.at(match->host->ip);
        if (stillThere && stillThere->mac && *stillThere->mac == *n.mac) continue;
        // The later scan's name wins; the earlier one fills in when the later scan reported none.
        diff.moved.push_back({n.host->name ? n.host->name : match->host->name, n.host->mac,
                              match->host->ip, n.host->ip});
        movedFrom.insert(match->host->ip);
        addedTaken[index] = true;
    }
    // Has to happen before the pass by name, or a device already paired by MAC could be paired a
    // second time.
    std::erase_if(removed,
                  [&](std::size_t i) { return movedFrom.contains(old.hosts[i].host->ip); });

    // Moves by name, in the order of what is left removed.
    std::unordered_map<std::string, std::vector<std::size_t>> addedByName;
    for (std::size_t index : added) {
        if (!addedTaken[index] && now.hosts[index].name) {
            addedByName[*now.hosts[index].name].push_back(index);
        }
    }
    for (std::size_t r : removed) {
        const Folded& gone = old.hosts[r];
        if (!gone.name) continue;
        auto candidates = addedByName.find(*gone.name);
        if (candidates == addedByName.end()) continue;
        for (std::size_t index : candidates->second) {
            const Folded& a = now.hosts[index];
            if (addedTaken[index]) continue;
            // Two known, different MACs mean two devices that share a name. With a MAC missing on
            // either side, the name is enough.
            if (gone.mac && a.mac && *gone.mac != *a.mac) continue;
            diff.moved.push_back({gone.host->name, a.host->mac ? a.host->mac : gone.host->mac,
                                  gone.host->ip, a.host->ip});
            movedFrom.insert(gone.host->ip);
            addedTaken[index] = true;
            break;
        }
    }

    for (std::size_t index : added) {
        if (!addedTaken[index]) diff.added.push_back(*now.hosts[index].host);
    }
    // The name pass only notes its sources in `movedFrom`, because it is iterating over `removed`;
    // they are filtered out here.
    for (std::size_t r : removed) {
        if (!movedFrom.contains(old.hosts[r].host->ip)) diff.removed.push_back(*old.hosts[r].host);
    }
    return diff;
}

// An address that was in both scans but changed its MAC is not included.
std::set<std::uint32_t> ScanDiff::newIPs() const {
    std::set<std::uint32_t> ips;
    for (const ScanHost& host : added) ips.insert(host.ip);
    for (const Moved& move : moved) ips.insert(move.to);
    return ips;
}

}  // namespace korvel
