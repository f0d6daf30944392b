// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/vlsm/VLSM.h"

#include <array>
#include <span>
#include <string>

// A VLSM plan as a table: semicolon-separated text for spreadsheets, and a Markdown document.
namespace korvel::VLSMExport {

using Row = std::array<std::string, 10>;

// "Name", "Netz", "Präfix", "Netzmaske", "Wildcard", "Erster Host", "Letzter Host",
// "Broadcast", "Nutzbar", "Benötigt".
const Row& header();

// The ten column texts of one allocation; the broadcast column is "–" for /31 and /32.
Row row(const VLSM::Allocation& allocation);

// The header and one line per allocation, cells joined by ";", every line ending in a line feed.
// A cell holding ";", a double quote, CR or LF is quoted, its double quotes doubled.
std::string csv(std::span<const VLSM::Allocation> allocations);

// "## Adressplan <network>", the table, and a "Frei: " line when blocks are left over. Cells have
// "|" escaped and line breaks turned into spaces.
std::string markdown(const VLSM::Result& result, const IPv4Network& network);

}  // namespace korvel::VLSMExport
