// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/history/HistoryViews.h"

#include "HistoryKit/compare/ScanDiff.h"
#include "HistoryKit/inventory/Inventory.h"
#include "SubnetKit/addresses/IPv4.h"
#include "cli/commands/history/HistoryStore.h"
#include "cli/commands/probe/ScanOutput.h"
#include "cli/support/Output.h"
#include "platform/storage/AtomicFile.h"

#include <optional>

namespace korvel::cli {
namespace {

// Produces the output of history diff and history inventory as text, JSON lines or CSV.
// compareScans and compareNewest each settle on two records and hand them to printDiff, which
// takes the differences from ScanDiff and only formats them. showInventory merges a network's
// stored scans through Inventory and lists or exports the entries. The three entry points open the
// store first and return at the first failed step, by which time the error has been printed.
std::string dotted(std::uint32_t ip) {
    return IPv4(ip).description();
}

// An empty result means the error is already printed: usage for text that is no ID,
// measurementError for an ID that no stored scan has.
std::optional<ScanRecord> scanWithID(Context& context, ScanStore& store, const std::string& text) {
    auto id = UUID::parse(text);
    if (!id) {
        fail(context, ExitCode::usage, "history diff: not a scan ID: " + text);
        return std::nullopt;
    }
    auto record = store.find(*id);
    if (!record) {
        fail(context, ExitCode::measurementError,
             "history diff: no stored scan has the ID " + text);
    }
    return record;
}

// The order of the two records sets the direction of each from/to and old/new pair in the output.
void printDiff(Context& context, const ScanRecord& old, const ScanRecord& now, bool json) {
    ScanDiff diff = ScanDiff::compare(old, now);
    ScanOutput::Vendors vendors(context);
    if (json) {
        for (const ScanHost& host : diff.added) {
            auto object = ScanOutput::hostJSON(host, vendors);
            // Replaces the type in the host object, so that added and removed hosts can be told
            // apart while their other fields stay the same.
            object["type"] = "added";
            printJSONLine(context, object);
        }
        for (const ScanHost& host : diff.removed) {
            auto object = ScanOutput::hostJSON(host, vendors);
            object["type"] = "removed";
            printJSONLine(context, object);
        }
        for (const ScanDiff::Moved& move : diff.moved) {
            nlohmann::json object{
                {"type", "moved"}, {"from", dotted(move.from)}, {"to", dotted(move.to)}};
            // MAC and name are optional; a missing one leaves its key out instead of writing null.
            if (move.mac) object["mac"] = *move.mac;
            if (move.name) object["name"] = *move.name;
            printJSONLine(context, object);
        }
        for (const ScanDiff::Renamed& rename : diff.renamed) {
            printJSONLine(context, {{"type", "renamed"},
                                    {"ip", dotted(rename.ip)},
                                    {"old", rename.old},
                                    {"new", rename.now}});
        }
        for (const ScanDiff::MACChange& change : diff.macChanged) {
            printJSONLine(context, {{"type", "macChanged"},
                                    {"ip", dotted(change.ip)},
                                    {"old", change.old},
                                    {"new", change.now}});
        }
        // Printed last and even when nothing changed, so a reader can tell an empty comparison
        // from output that broke off. The network is taken from the later argument.
        printJSONLine(context, {{"type", "summary"},
                                {"network", now.network},
                                {"old", old.id.description()},
                                {"new", now.id.description()},
                                {"added", diff.added.size()},
                                {"removed", diff.removed.size()},
                                {"moved", diff.moved.size()},
                                {"renamed", diff.renamed.size()},
                                {"macChanged", diff.macChanged.size()},
                                {"unchanged", diff.unchanged}});
        return;
    }
    auto& out = context.out();
    // Both prefixes are five characters wide, so the two scan lines align; the row labels below
    // are all padded to twelve for the same reason.
    out << "From " << ScanOutput::scanLine(old) << '\n'
        << "to   " << ScanOutput::scanLine(now) << '\n';
    for (const ScanHost& host : diff.added) {
        out << "added       " << ScanOutput::hostLine(host, vendors) << '\n';
    }
    for (const ScanHost& host : diff.removed) {
        out << "removed     " << ScanOutput::hostLine(host, vendors) << '\n';
    }
    for (const ScanDiff::Moved& move : diff.moved) {
        out << "moved       " << dotted(move.from) << " -> " << dotted(move.to);
        if (move.mac) out << "  " << shown(*move.mac) << "  " << shown(vendors.of(move.mac));
        if (move.name) out << "  " << shown(*move.name);
        out << '\n';
    }
    for (const ScanDiff::Renamed& rename : diff.renamed) {
        out << "renamed     " << padded(dotted(rename.ip), 15) << "  " << shown(rename.old)
            << " -> " << shown(rename.now) << '\n';
    }
    for (const ScanDiff::MACChange& change : diff.macChanged) {
        out << "other MAC   " << padded(dotted(change.ip), 15) << "  " << shown(change.old)
            << " -> " << shown(change.now) << '\n';
    }
    out << diff.added.size() << " added, " << diff.removed.size() << " removed, "
        << diff.moved.size() << " moved, " << diff.renamed.size() << " renamed, "
        << diff.macChanged.size() << " with another MAC, " << diff.unchanged << " unchanged\n"
        << std::flush;
}

nlohmann::json deviceJSON(const InventoryEntry& entry, ScanOutput::Vendors& vendors) {
    // Made an array explicitly, because a default json value is null and a device without earlier
    // addresses should give [].
    nlohmann::json previous = nlohmann::json::array();
    for (std::uint32_t ip : entry.previousIPs) previous.push_back(dotted(ip));
    nlohmann::json object{{"type", "device"},
                          {"id", entry.id()},
                          {"ip", dotted(entry.ip)},
                          {"previousIPs", previous},
                          {"firstSeen", ScanOutput::dateText(entry.firstSeen)},
                          {"lastSeen", ScanOutput::dateText(entry.lastSeen)},
                          {"seenCount", entry.seenCount},
                          {"scansSinceFirstSeen", entry.scansSinceFirstSeen},
                          {"isPresent", entry.isPresent}};
    if (entry.mac) {
        object["mac"] = *entry.mac;
        // The vendor key appears only when the lookup finds a name, and never without a MAC.
        if (auto vendor = vendors.of(entry.mac); !vendor.empty()) object["vendor"] = vendor;
    }
    if (entry.name) object["name"] = *entry.name;
    return object;
}

std::string deviceLine(const InventoryEntry& entry, ScanOutput::Vendors& vendors) {
    // A device without a MAC shows "-", padded to the 17 characters of a MAC written as six
    // separated pairs, so the state column stays in place.
    std::string line =
        padded(dotted(entry.ip), 15) + "  " + padded(shown(entry.mac.value_or("-")), 17);
    // Both texts are nine characters long, which keeps the counts aligned.
    line += entry.isPresent ? "  present" : "  gone   ";
    // An entry with seenCount 3 and scansSinceFirstSeen 5 reads "seen 3 of 5 scans".
    line += "  seen " + std::to_string(entry.seenCount) + " of " +
            std::to_string(entry.scansSinceFirstSeen) + " scans, " +
            ScanOutput::dateText(entry.firstSeen) + " to " + ScanOutput::dateText(entry.lastSeen);
    if (auto vendor = vendors.of(entry.mac); !vendor.empty()) line += "  " + shown(vendor);
    if (entry.name) line += "  " + shown(*entry.name);
    if (!entry.previousIPs.empty()) {
        line += "  (earlier:";
        for (std::uint32_t ip : entry.previousIPs) line += " " + dotted(ip);
        line += ")";
    }
    return line;
}

}  // namespace

// The IDs are resolved in turn, so when both are wrong only the first is reported. The arguments
// alone decide which scan counts as the earlier one; the dates are not compared.
void compareScans(Context& context, const std::string& oldID, const std::string& newID, bool json) {
    auto opened = openHistory(context);
    if (!opened) return;
    ScanStore& store = *opened;
    auto old = scanWithID(context, store, oldID);
    if (!old) return;
    auto now = scanWithID(context, store, newID);
    if (!now) return;
    printDiff(context, *old, *now, json);
}

void compareNewest(Context& context, const std::string& network, bool json) {
    auto opened = openHistory(context);
    if (!opened) return;
    ScanStore& store = *opened;
    auto scans = store.history(storedNetwork(store, network));
    // Covers no scans as well as a single one, and the message adapts: "has 0 stored scans", "has
    // 1 stored scan".
    if (scans.size() < 2) {
        fail(context, ExitCode::measurementError,
             "history diff: " + network + " has " + std::to_string(scans.size()) +
                 (scans.size() == 1 ? " stored scan" : " stored scans") +
                 "; a comparison needs two (korvel lan NETWORK --save)");
        return;
    }
    // The history comes newest first, so index 1 is the earlier scan and goes in as the old side.
    // The size check above makes both indexes valid.
    printDiff(context, scans[1], scans[0], json);
}

void showInventory(Context& context, const std::string& network, const std::string& csvFile,
                   bool json) {
    auto opened = openHistory(context);
    if (!opened) return;
    ScanStore& store = *opened;
    auto stored = storedNetwork(store, network);
    auto scans = store.history(stored);
    if (scans.empty()) {
        fail(context, ExitCode::measurementError, "history inventory: no scans of " + network);
        return;
    }
    auto entries = Inventory::build(scans);
    ScanOutput::Vendors vendors(context);
    if (!csvFile.empty()) {
        // The CSV writer asks for the vendor through this function, which refers to the local
        // lookup object and is used only during the call.
        auto text = Inventory::csv(entries, stored, [&vendors](const InventoryEntry& entry) {
            return vendors.of(entry.mac);
        });
        // Only the CSV text goes out here, with no confirmation even under --json, so that it can
        // be piped into another program.
        if (csvFile == "-") {
            context.out() << text << std::flush;
            return;
        }
        // A returned value is the error text; nothing means the file was written.
        if (auto error = platform::writeFileAtomically(csvFile, text, 0644, 0755)) {
            fail(context, ExitCode::measurementError,
                 "history inventory: cannot write " + csvFile + ": " + *error);
            return;
        }
        // The flag chooses the form of this confirmation only; the file holds CSV in both cases.
        if (json) {
            printJSONLine(context,
                          {{"type", "export"}, {"file", csvFile}, {"devices", entries.size()}});
        } else {
            context.out() << "Wrote " << entries.size() << " devices of " << stored << " to "
                          << csvFile << '\n'
                          << std::flush;
        }
        return;
    }
    for (const InventoryEntry& entry : entries) {
        if (json) {
            printJSONLine(context, deviceJSON(entry, vendors));
        } else {
            context.out() << deviceLine(entry, vendors) << '\n';
        }
    }
    // The closing count is left out of JSON output, where each line has to be an object.
    if (!json) {
        context.out() << entries.size() << " devices in " << scans.size() << " scans of " << stored
                      << '\n';
    }
    context.out() << std::flush;
}

}  // namespace korvel::cli
