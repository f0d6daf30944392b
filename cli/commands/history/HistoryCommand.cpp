// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/store/ScanStore.h"
#include "cli/commands/history/HistoryCommands.h"
#include "cli/commands/history/HistoryStore.h"
#include "cli/commands/history/HistoryViews.h"
#include "cli/commands/probe/ScanOutput.h"
#include "cli/support/Output.h"

#include <memory>
#include <optional>
#include <string>

namespace korvel::cli {

namespace {

// Registers the history command and its subcommands, and carries out list, show and delete; diff
// and inventory are passed on to compareScans, compareNewest and showInventory. Each subcommand
// has its own HistoryOptions, which the parser fills and the callback reads. The handlers here
// open the store, resolve the ID or network text, stop with an error when nothing matches, and
// then print text or one JSON object per line. openHistory takes the directory from the context,
// so --system must have been applied before a handler runs.
struct HistoryOptions {
    std::string network;
    std::string id;
    std::string newID;
    std::string csvFile;
    bool json = false;
};

// The identifier the user typed; prints a usage error for any other text.
std::optional<UUID> scanID(Context& context, const std::string& command, const std::string& text) {
    auto id = UUID::parse(text);
    if (!id) {
        fail(context, ExitCode::usage,
             "history " + command + ": not a scan ID: " + text +
                 " (IDs look like 3F2504E0-4F89-41D3-9A0C-0305E82C3301; korvel history list "
                 "NETWORK shows them)");
    }
    return id;
}

// Separates two failures by exit code: text that is no ID is a usage error, while a well-formed ID
// without a scan is a measurementError. In both cases the message is already printed when the
// result is empty, so callers just return.
std::optional<ScanRecord> findScan(Context& context, ScanStore& store, const std::string& command,
                                   const std::string& text) {
    auto id = scanID(context, command, text);
    if (!id) return std::nullopt;
    auto record = store.find(*id);
    if (!record) {
        fail(context, ExitCode::measurementError,
             "history " + command + ": no stored scan has the ID " + text);
    }
    return record;
}

void listHistory(Context& context, const HistoryOptions& options) {
    auto opened = openHistory(context);
    if (!opened) return;
    ScanStore& store = *opened;
    // Without a network the command lists one summary per stored network and never reaches the
    // scan listing below.
    if (options.network.empty()) {
        auto summaries = store.networks();
        for (const NetworkSummary& summary : summaries) {
            if (options.json) {
                printJSONLine(context, {{"type", "network"},
                                        {"network", summary.network},
                                        {"scans", summary.scanCount},
                                        {"lastScan", ScanOutput::dateText(summary.lastScan)}});
            } else {
                context.out() << padded(shown(summary.network), 18) << "  " << summary.scanCount
                              << (summary.scanCount == 1 ? " scan, " : " scans, ") << "last "
                              << ScanOutput::dateText(summary.lastScan) << '\n';
            }
        }
        // An empty store is not a failure, so the exit code is left alone. JSON output then has no
        // lines at all, because this sentence would not parse as an object.
        if (summaries.empty() && !options.json) {
            context.out() << "No scans stored yet (korvel lan NETWORK --save stores one)\n";
        }
        context.out() << std::flush;
        return;
    }
    // The lookup uses the spelling that has scans, while the error below repeats what the user
    // typed.
    auto network = storedNetwork(store, options.network);
    auto scans = store.history(network);
    if (scans.empty()) {
        fail(context, ExitCode::measurementError, "history list: no scans of " + options.network);
        return;
    }
    for (const ScanRecord& record : scans) {
        if (options.json) {
            printJSONLine(context, ScanOutput::scanJSON(record));
        } else {
            context.out() << ScanOutput::scanLine(record) << '\n';
        }
    }
    context.out() << std::flush;
}

void showScan(Context& context, const HistoryOptions& options) {
    auto opened = openHistory(context);
    if (!opened) return;
    ScanStore& store = *opened;
    auto record = findScan(context, store, "show", options.id);
    if (!record) return;
    // One Vendors object serves the whole host list, in either output form.
    ScanOutput::Vendors vendors(context);
    if (options.json) {
        // The scan object goes first, so a reader taking line by line knows which scan the
        // following hosts belong to.
        printJSONLine(context, ScanOutput::scanJSON(*record));
        for (const ScanHost& host : record->hosts) {
            printJSONLine(context, ScanOutput::hostJSON(host, vendors));
        }
        return;
    }
    context.out() << "Scan " << ScanOutput::scanLine(*record) << '\n';
    for (const ScanHost& host : record->hosts) {
        context.out() << ScanOutput::hostLine(host, vendors) << '\n';
    }
    context.out() << std::flush;
}

void deleteScans(Context& context, const HistoryOptions& options) {
    auto opened = openHistory(context);
    if (!opened) return;
    ScanStore& store = *opened;
    // An ID selects the single-scan branch, which always returns. The code after it therefore
    // deals only with a whole network, and relies on the callback having refused a call that names
    // neither.
    if (!options.id.empty()) {
        // The user gives only the ID, but deleteScan wants the network too, so the record is
        // looked up first. This also turns an unknown ID into a clear error before anything is
        // deleted.
        auto record = findScan(context, store, "delete", options.id);
        if (!record) return;
        // The store returns a failure object or nothing, so this body runs only when the deletion
        // did not work.
        if (auto failure = store.deleteScan(record->id, record->network)) {
            fail(context, ExitCode::measurementError, "history delete: " + failure->description());
            return;
        }
        if (options.json) {
            printJSONLine(context, {{"type", "deleted"},
                                    {"network", record->network},
                                    {"scans", 1},
                                    {"id", record->id.description()}});
        } else {
            context.out() << "Deleted scan " << record->id.description() << " of "
                          << shown(record->network) << '\n'
                          << std::flush;
        }
        return;
    }
    auto network = storedNetwork(store, options.network);
    // Counted before the removal, since the scans are no longer there to count afterwards. The
    // number serves both the check for an empty network and the final message.
    auto count = store.history(network).size();
    if (count == 0) {
        fail(context, ExitCode::measurementError, "history delete: no scans of " + options.network);
        return;
    }
    if (auto failure = store.removeNetwork(network)) {
        fail(context, ExitCode::measurementError, "history delete: " + failure->description());
        return;
    }
    // The object has no "id" here, unlike the one for a single scan, because the whole network was
    // removed.
    if (options.json) {
        printJSONLine(context, {{"type", "deleted"}, {"network", network}, {"scans", count}});
    } else {
        context.out() << "Deleted " << count << (count == 1 ? " scan" : " scans") << " of "
                      << network << '\n'
                      << std::flush;
    }
}

// CLI11 writes to the flag during parsing, so the reference must point into an options struct that
// lives as long as the command does.
CLI::App* addJSONFlag(CLI::App* command, bool& json, const std::string& what) {
    command->add_flag("--json", json, "One JSON object per line: " + what);
    return command;
}

}  // namespace

void addHistoryCommand(CLI::App& app, Context& context) {
    auto* history = app.add_subcommand(
        "history", "Stored LAN scans: list, show, compare, inventory with CSV export, delete");
    // Exactly one subcommand must follow; "korvel history" alone is rejected by the parser.
    history->require_subcommand(1);
    // Given before or after the subcommand's name ("history --system list", "history list
    // --system"): a subcommand passes options it does not know to its parent.
    history->fallthrough();
    // The choice goes into the context and not into an options struct, so every subcommand picks
    // it up through openHistory. CLI11 handles option callbacks before it runs the callbacks of
    // the subcommands, which gives the needed order.
    history->add_flag_callback(
        "--system", [&context] { context.setHistoryDirectory(serviceHistoryDirectory()); },
        "Read the history of the agent running as a service on this machine (its watch's scans "
        "in " +
            serviceHistoryDirectory().string() + "; root or the service's user)");
    history->footer(
        "Scans are stored by korvel lan NETWORK --save in $XDG_DATA_HOME/korvel/ScanHistory "
        "(one file\nper network, the 50 newest scans). MACs show their vendor from the IEEE "
        "registry (ieee-data).\nWith --system the commands read the scans of korvel-agent "
        "--watch running as the system\nservice instead; exit code 1 when this user may not read "
        "them.\n"
        "Example: korvel history diff --network 192.168.1.0/24\n"
        "Example: sudo korvel history --system list\n" +
        exitCodeHelp());

    // Each subcommand gets a separate struct, so values never mix between them. The lambda holds a
    // shared pointer because the struct must outlive this function.
    auto list = std::make_shared<HistoryOptions>();
    auto* listCommand = history->add_subcommand(
        "list", "The networks with stored scans, or the scans of one network (newest first)");
    // Optional on purpose of the two listings: left out, the text stays empty and listHistory
    // prints the network summaries.
    listCommand->add_option("NETWORK", list->network, "Network as scanned, e.g. 192.168.1.0/24");
    addJSONFlag(listCommand, list->json,
                "{\"type\":\"network\",\"network\",\"scans\",\"lastScan\"} per network, or "
                "{\"type\":\"scan\",\"id\",\"date\",\"network\",\"probed\",\"hosts\"} per scan");
    listCommand->footer("Example: korvel history list 192.168.1.0/24\n" + exitCodeHelp());
    listCommand->callback([&context, list] { listHistory(context, *list); });

    auto show = std::make_shared<HistoryOptions>();
    auto* showCommand = history->add_subcommand("show", "The hosts of one stored scan");
    // The parser only makes sure that some text is given; whether it is a scan ID is checked in
    // findScan.
    showCommand->add_option("ID", show->id, "Scan ID, as history list shows it")->required();
    addJSONFlag(showCommand, show->json,
                "the scan ({\"type\":\"scan\",…}), then {\"type\":\"host\",\"ip\",\"rtt\","
                "\"mac\",\"vendor\",\"name\",\"arpOnly\"} per host");
    showCommand->footer("Example: korvel history show 3F2504E0-4F89-41D3-9A0C-0305E82C3301\n" +
                        exitCodeHelp());
    showCommand->callback([&context, show] { showScan(context, *show); });

    auto diff = std::make_shared<HistoryOptions>();
    auto* diffCommand = history->add_subcommand(
        "diff", "What changed between two scans: added, removed, moved, renamed, other MAC");
    auto* oldID = diffCommand->add_option("OLD_ID", diff->id, "The earlier scan");
    auto* newID = diffCommand->add_option("NEW_ID", diff->newID, "The later scan");
    auto* diffNetwork = diffCommand->add_option(
        "--network", diff->network, "Compare the two newest scans of this network instead");
    // Each ID needs the other, so giving just one is a parse error. Together with the exclusion
    // below, this leaves three cases for the callback: both IDs, a network, or nothing.
    oldID->needs(newID);
    newID->needs(oldID);
    diffNetwork->excludes(oldID, newID);
    addJSONFlag(diffCommand, diff->json,
                "{\"type\":\"added\"|\"removed\",\"ip\",…} per host, {\"type\":\"moved\","
                "\"from\",\"to\",\"mac\",\"name\"}, {\"type\":\"renamed\"|\"macChanged\",\"ip\","
                "\"old\",\"new\"}, then {\"type\":\"summary\",…}");
    diffCommand->footer(
        "Devices are recognised by MAC, then by name, when their address changed.\n"
        "Example: korvel history diff --network 192.168.1.0/24\n" +
        exitCodeHelp());
    diffCommand->callback([&context, diff] {
        // Catches the case the option rules let through, a call with no arguments. Testing the
        // first ID is enough, because the parser accepts the two IDs only as a pair.
        if (diff->id.empty() && diff->network.empty()) {
            fail(context, ExitCode::usage,
                 "history diff: name two scans (OLD_ID NEW_ID) or a network (--network NETWORK)");
            return;
        }
        // An empty network means that both IDs are present at this point.
        if (diff->network.empty()) {
            compareScans(context, diff->id, diff->newID, diff->json);
        } else {
            compareNewest(context, diff->network, diff->json);
        }
    });

    auto inventory = std::make_shared<HistoryOptions>();
    auto* inventoryCommand = history->add_subcommand(
        "inventory", "Every device ever seen in a network, merged over its stored scans");
    inventoryCommand->add_option("NETWORK", inventory->network, "Network as scanned")->required();
    // Left out, the file name stays empty and the inventory is printed as a listing. The option
    // may be combined with --json, which then affects only the confirmation of a written file, not
    // the CSV.
    inventoryCommand->add_option("--csv", inventory->csvFile,
                                 "Write the inventory as semicolon-separated text (for "
                                 "spreadsheets) to FILE, - for standard output");
    addJSONFlag(inventoryCommand, inventory->json,
                "{\"type\":\"device\",\"id\",\"ip\",\"mac\",\"vendor\",\"name\",\"previousIPs\","
                "\"firstSeen\",\"lastSeen\",\"seenCount\",\"scansSinceFirstSeen\",\"isPresent\"}");
    inventoryCommand->footer(
        "A device is known by its MAC, else by its address. The CSV has the columns Netz;IP;MAC;"
        "Name;\nAktuell erreichbar;Zuerst gesehen;Zuletzt gesehen;Gesehen;Scans seit erstem "
        "Auftreten;\nFrühere IPs;Hersteller.\n"
        "Example: korvel history inventory 192.168.1.0/24 --csv devices.csv\n" +
        exitCodeHelp());
    inventoryCommand->callback([&context, inventory] {
        showInventory(context, inventory->network, inventory->csvFile, inventory->json);
    });

    auto remove = std::make_shared<HistoryOptions>();
    auto* deleteCommand =
        history->add_subcommand("delete", "Delete one stored scan, or every scan of a network");
    auto* deleteID = deleteCommand->add_option("ID", remove->id, "Scan ID");
    auto* deleteNetwork =
        deleteCommand->add_option("--network", remove->network, "Delete the network's history");
    // Keeps a call from naming one scan and a whole network at once, which deleteScans would
    // settle in favour of the ID.
    deleteID->excludes(deleteNetwork);
    addJSONFlag(deleteCommand, remove->json, "{\"type\":\"deleted\",\"network\",\"scans\",\"id\"}");
    deleteCommand->footer("Example: korvel history delete --network 192.168.1.0/24\n" +
                          exitCodeHelp());
    deleteCommand->callback([&context, remove] {
        // With neither given, deleteScans would go on to its network branch with an empty text, so
        // the call ends here as a usage error.
        if (remove->id.empty() && remove->network.empty()) {
            fail(context, ExitCode::usage,
                 "history delete: name a scan (ID) or a network (--network NETWORK)");
            return;
        }
        deleteScans(context, *remove);
    });
}

}  // namespace korvel::cli
