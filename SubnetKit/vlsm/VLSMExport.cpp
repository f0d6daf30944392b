// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/vlsm/VLSMExport.h"

namespace korvel::VLSMExport {
namespace {

// Spreadsheets split a bare CR as a line break too, so it is quoted like LF.
std::string csvCell(const std::string& cell) {
    if (cell.find_first_of(";\"\r\n") == std::string::npos) return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string markdownCell(const std::string& cell) {
    std::string escaped;
    escaped.reserve(cell.size());
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        if (c == '|') {
            escaped += "\\|";
        } else if (c == '\\' && i + 1 < cell.size() && cell[i + 1] == '|') {
            // A backslash before "|" is doubled too: a\|b would otherwise become a\\|b, whose "|"
            // ends the cell.
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += ' ';
        } else if (c == '\r') {
            // CR LF is one line break; a bare CR breaks the line as well.
            if (i + 1 >= cell.size() || cell[i + 1] != '\n') escaped += ' ';
        } else {
            escaped += c;
        }
    }
    return escaped;
}

std::string markdownRow(const Row& cells) {
    std::string line = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) line += " | ";
        line += markdownCell(cells[i]);
    }
    line += " |";
    return line;
}

}  // namespace

const Row& header() {
    static const Row titles = {"Name",        "Netz",         "Präfix",    "Netzmaske", "Wildcard",
                               "Erster Host", "Letzter Host", "Broadcast", "Nutzbar",   "Benötigt"};
    return titles;
}

Row row(const VLSM::Allocation& allocation) {
    const IPv4Network& n = allocation.network;
    return {allocation.request.name,
            n.description(),
            std::to_string(n.prefix()),
            n.netmask().description(),
            n.wildcard().description(),
            n.firstHost().description(),
            n.lastHost().description(),
            n.prefix() >= 31 ? std::string("–") : n.broadcast().description(),
            std::to_string(n.usableHostCount()),
            std::to_string(allocation.request.hosts)};
}

std::string csv(std::span<const VLSM::Allocation> allocations) {
    std::string text;
    auto appendLine = [&text](const Row& cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) text += ';';
            text += csvCell(cells[i]);
        }
        text += '\n';
    };
    appendLine(header());
    for (const VLSM::Allocation& allocation : allocations) appendLine(row(allocation));
    return text;
}

std::string markdown(const VLSM::Result& result, const IPv4Network& network) {
    std::string text = "## Adressplan " + network.normalized().description() + "\n\n";
    text += markdownRow(header()) + "\n|";
    for (std::size_t i = 0; i < header().size(); ++i) text += " --- |";
    text += '\n';
    for (const VLSM::Allocation& allocation : result.allocations) {
        text += markdownRow(row(allocation)) + "\n";
    }
    if (!result.free.empty()) {
        text += "\nFrei: ";
        for (std::size_t i = 0; i < result.free.size(); ++i) {
            if (i > 0) text += ", ";
            text += result.free[i].description();
        }
        text += '\n';
    }
    return text;
}

}  // namespace korvel::VLSMExport
