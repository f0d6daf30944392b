// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/inventory/Inventory.h"

#include "SubnetKit/addresses/MACAddress.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

namespace korvel {
namespace {

// Merges scans into one entry per device by replaying them from oldest to newest over a table
// keyed by MAC or, without one, by address. Each host is first resolved to a key, then updates the
// entry there or creates it. The keys met in the current scan keep one entry from being matched by
// address twice, and after the last scan they tell which devices are present.
std::string addressKey(std::uint32_t ip) {
    return "ip:" + std::to_string(ip);
}

// The entries by key, with an index from address to the keys of the entries there.
class Table {
  public:
    InventoryEntry* find(const std::string& key) {
        auto found = entries_.find(key);
        return found == entries_.end() ? nullptr : &found->second;
    }

    // The first key in text order of an entry at `ip` that `accept` takes.
    template <typename Predicate>
    std::optional<std::string> firstAt(std::uint32_t ip, Predicate accept) {
        auto keys = byAddress_.find(ip);
        if (keys == byAddress_.end()) return std::nullopt;
        for (const std::string& key : keys->second) {
            if (accept(key, entries_.at(key))) return key;
        }
        return std::nullopt;
    }

    // Both indexes change together here and in take() and move(). The address is read before
    // `entry` is moved from, and an entry already stored under `key` would not be replaced, so
    // callers look it up first.
    void insert(const std::string& key, InventoryEntry entry) {
        byAddress_[entry.ip].insert(key);
        entries_.emplace(key, std::move(entry));
    }

    // `key` must be in the table: the extracted node is used without a check.
    InventoryEntry take(const std::string& key) {
        auto node = entries_.extract(key);
        byAddress_[node.mapped().ip].erase(key);
        return std::move(node.mapped());
    }

    // `entry` must be the one stored under `key`. Its old address is needed to find the index set,
    // so it is overwritten only after the erase.
    void move(const std::string& key, InventoryEntry& entry, std::uint32_t ip) {
        byAddress_[entry.ip].erase(key);
        entry.ip = ip;
        byAddress_[ip].insert(key);
    }

    std::map<std::string, InventoryEntry>& entries() { return entries_; }

  private:
    std::map<std::string, InventoryEntry> entries_;
    std::unordered_map<std::uint32_t, std::set<std::string>> byAddress_;
};

}  // namespace

std::string InventoryEntry::id() const {
    return mac ? *mac : addressKey(ip);
}

std::vector<InventoryEntry> Inventory::build(const std::vector<ScanRecord>& unsorted) {
    std::vector<const ScanRecord*> scans;
    for (const ScanRecord& scan : unsorted) scans.push_back(&scan);
    // Scans with equal dates keep the order in which they were passed.
    std::stable_sort(scans.begin(), scans.end(),
                     [](const ScanRecord* a, const ScanRecord* b) { return a->date < b->date; });

    Table table;
    std::set<std::string> seen;
    const auto count = static_cast<std::int64_t>(scans.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const ScanRecord& scan = *scans[static_cast<std::size_t>(i)];
        std::optional<InternetDate::Date> previous;
        if (i > 0) previous = scans[static_cast<std::size_t>(i - 1)]->date;
        seen.clear();
        for (const ScanHost& host : scan.hosts) {
            std::optional<std::string> mac;
            if (host.mac) mac = MACAddress::normalize(*host.mac);

            std::string key;
            if (mac) {
                key = *mac;
                // Only a MAC without an entry takes over an address-only one, which keeps its
                // first sighting and counts under the new key. If the MAC already has an entry,
                // the two stay separate.
                if (!table.find(key)) {
                    // A device so far known only by its address has shown its MAC.
                    auto known = table.firstAt(host.ip, [&](const std::string& k, const auto& e) {
                        return !e.mac && !seen.contains(k);
                    });
                    if (known) {
                        InventoryEntry entry = table.take(*known);
                        entry.mac = mac;
                        table.insert(key, std::move(entry));
                    }
                }
            } else {
                // An entry with a MAC qualifies only if it was last seen at the previous scan's
                // date; an older one may have given up the address since. Entries without a MAC
                // qualify whatever their age.
                auto known = table.firstAt(host.ip, [&](const std::string& k, const auto& e) {
                    if (seen.contains(k)) return false;
                    return !e.mac || (previous && e.lastSeen == *previous);
                });
                key = known ? *known : addressKey(host.ip);
            }
            seen.insert(key);

            if (InventoryEntry* entry = table.find(key)) {
                entry->seenCount += 1;
                entry->lastSeen = scan.date;
                // A scan without a name leaves the last known one in place.
                if (host.name) entry->name = host.name;
                if (host.ip != entry->ip) {
                    auto& earlier = entry->previousIPs;
                    if (std::find(earlier.begin(), earlier.end(), entry->ip) == earlier.end()) {
                        earlier.push_back(entry->ip);
                    }
                    // Keeps the current address out of the list. For a device going from .10 to
                    // .11 and back, the list is {.10}, becomes {.10, .11} with the push, and ends
                    // as {.11}.
                    std::erase(earlier, host.ip);
                    table.move(key, *entry, host.ip);
                }
            } else {
                InventoryEntry fresh;
                fresh.ip = host.ip;
                fresh.mac = mac;
                fresh.name = host.name;
                fresh.firstSeen = fresh.lastSeen = scan.date;
                fresh.seenCount = 1;
                // Includes the scan of the first sighting: with five scans and a first sighting at
                // index 2, this is 3.
                fresh.scansSinceFirstSeen = count - i;
                table.insert(key, std::move(fresh));
            }
        }
    }

    std::vector<InventoryEntry> result;
    for (auto& [key, entry] : table.entries()) {
        // `seen` still holds the newest scan's keys, as it is cleared only when a scan begins.
        entry.isPresent = seen.contains(key);
        result.push_back(std::move(entry));
    }
    std::sort(result.begin(), result.end(), [](const InventoryEntry& a, const InventoryEntry& b) {
        if (a.ip != b.ip) return a.ip < b.ip;
        // Several devices can share a last address; their ids differ, so the order is fully
        // determined.
        return a.id() < b.id();
    });
    return result;
}

}  // namespace korvel
