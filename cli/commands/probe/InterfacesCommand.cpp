// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/interfaces/LocalNetwork.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/support/Output.h"
#include "cli/support/ScopeNames.h"

#include <memory>
#include <string>

namespace korvel::cli {

namespace {

// Lists the machine's addresses, IPv4 before IPv6, as aligned text or as JSON lines, behind a
// subcommand registered with CLI11. Parsing fills a shared flag and then runs the callback, which
// does the printing. Both address lists are read once at the start, so the column width, the rows
// and the summary counts describe the same moment.
ExitCode runInterfaces(Context& context, bool json) {
    auto ipv4 = LocalNetwork::interfaces();
    auto ipv6 = LocalNetwork::ipv6Addresses();
    // Starts at 9, the length of "INTERFACE", and grows to the widest name of either family: one
    // name 12 columns wide pads the IPv4 and the IPv6 rows to 12.
    std::size_t width = 9;
    for (const auto& entry : ipv4) width = std::max(width, displayWidth(entry.name));
    for (const auto& entry : ipv6) width = std::max(width, displayWidth(entry.interface));

    // The heading is for a terminal; piped text holds address rows alone, so a script has no line
    // to skip.
    if (!json && context.outIsTerminal()) {
        context.out() << padded("INTERFACE", width)
                      << "  ADDRESS                                      NETWORK / SCOPE\n";
    }
    for (const auto& entry : ipv4) {
        auto network = entry.network.normalized().description();
        if (json) {
            printJSONLine(context, {{"type", "ipv4"},
                                    {"interface", entry.name},
                                    {"address", entry.network.address().description()},
                                    {"prefix", entry.network.prefix()},
                                    {"network", network}});
        } else {
            context.out() << padded(entry.name, width) << "  "
                          << padded(entry.network.description(), 44) << " " << network << '\n';
        }
    }
    for (const auto& entry : ipv6) {
        std::string scope(scopeName(entry.scope));
        if (json) {
            printJSONLine(context, {{"type", "ipv6"},
                                    {"interface", entry.interface},
                                    {"address", entry.address},
                                    {"prefix", entry.prefix},
                                    {"scope", scope}});
        } else {
            context.out() << padded(entry.interface, width) << "  "
                          << padded(entry.address + "/" + std::to_string(entry.prefix), 44) << " "
                          << scope << '\n';
        }
    }
    // The JSON summary is printed even when both lists are empty, with counts of 0. The text note
    // goes to stderr instead, so stdout stays empty for a pipe.
    if (json) {
        printJSONLine(context, {{"type", "summary"}, {"ipv4", ipv4.size()}, {"ipv6", ipv6.size()}});
    } else if (ipv4.empty() && ipv6.empty() && context.errIsTerminal()) {
        context.err() << "No active interface besides loopback.\n";
    }
    context.out() << std::flush;
    context.setExitCode(ExitCode::ok);
    return ExitCode::ok;
}

}  // namespace

void addInterfacesCommand(CLI::App& app, Context& context) {
    // On the heap because parsing and the callback run after this function has returned; the
    // callback's copy of the pointer keeps the flag alive.
    auto json = std::make_shared<bool>(false);
    auto* command = app.add_subcommand(
        "interfaces",
        "List the active interfaces (loopback left out): IPv4 addresses with their networks, "
        "and every IPv6 address with its scope");
    command->add_flag("--json", *json,
                      "One JSON object per address ({\"type\":\"ipv4\",\"interface\",\"address\","
                      "\"prefix\",\"network\"} or {\"type\":\"ipv6\",…,\"scope\"}), then a summary "
                      "({\"type\":\"summary\",\"ipv4\",\"ipv6\"})");
    command->footer("Example: korvel interfaces --json\n" + exitCodeHelp());
    command->callback([&context, json] { runInterfaces(context, *json); });
}

}  // namespace korvel::cli
