// SPDX-License-Identifier: Apache-2.0
#include "cli/support/NeighbourTableOutput.h"

#include "cli/support/Output.h"

#include <algorithm>
#include <string>

namespace korvel::cli {

// Prints neighbour entries as aligned columns in two passes: the first makes the texts visible and
// measures them, the second prints them. Output to a pipe has the same padded columns but neither
// heading nor count.
void printNeighbourTable(const Context& context, const std::vector<ARPRecord>& entries,
                         std::string_view answeredWhat) {
    const bool terminal = context.outIsTerminal();
    // On a terminal the widths start at the lengths of the headings "IP", "MAC" and "INTERFACE";
    // without headings they start at 0.
    std::size_t ipWidth = terminal ? 2 : 0, macWidth = terminal ? 3 : 0,
                interfaceWidth = terminal ? 9 : 0;
    // The agent's texts, made visible once.
    struct Row {
        std::string ip, mac, interface;
    };
    std::vector<Row> rows;
    for (const auto& entry : entries) {
        // Widths are taken from the converted text, which can be longer than the original.
        rows.push_back({shown(entry.ip), shown(entry.mac), shown(entry.interface.value_or("-"))});
        ipWidth = std::max(ipWidth, displayWidth(rows.back().ip));
        macWidth = std::max(macWidth, displayWidth(rows.back().mac));
        interfaceWidth = std::max(interfaceWidth, displayWidth(rows.back().interface));
    }
    auto& out = context.out();
    if (terminal) {
        out << padded("IP", ipWidth) << "  " << padded("MAC", macWidth) << "  "
            << padded("INTERFACE", interfaceWidth) << "  ANSWERS\n";
    }
    std::size_t answered = 0;
    // Every entry added exactly one row, so the same index fits both lists.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        std::string answers = entry.responds ? (*entry.responds ? "yes" : "no") : "-";
        // An entry with no known answer prints "-" and is not counted: one yes, one no and one
        // unknown give "3 entries, 1".
        if (entry.responds.value_or(false)) ++answered;
        out << padded(rows[i].ip, ipWidth) << "  " << padded(rows[i].mac, macWidth) << "  "
            << padded(rows[i].interface, interfaceWidth) << "  " << answers << '\n';
    }
    if (terminal) {
        out << entries.size() << (entries.size() == 1 ? " entry, " : " entries, ") << answered
            << ' ' << answeredWhat << '\n';
    }
    out << std::flush;
}

}  // namespace korvel::cli
