// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/inventory/Inventory.h"

#include "SubnetKit/addresses/IPv4.h"

namespace korvel {
namespace {

// Renders inventory entries as semicolon-separated text. Both exports start from this header and
// build each row with the same helper, which leaves off the line feed so that one more column can
// follow. The column order here must match the order in which that helper appends its fields.
constexpr std::string_view kHeader =
    "Netz;IP;MAC;Name;Aktuell erreichbar;Zuerst gesehen;Zuletzt gesehen;Gesehen;"
    "Scans seit erstem Auftreten;Frühere IPs";

// Text the user or the network supplied: a spreadsheet would evaluate a leading formula sign.
std::string defused(std::string_view text) {
    if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' ||
                          text[0] == '\t' || text[0] == '\r')) {
        return "'" + std::string(text);
    }
    return std::string(text);
}

// Turns `a"b` into `"a""b"`; text without special characters is returned as it is.
std::string field(std::string_view text) {
    if (text.find_first_of(";\"\r\n") == std::string_view::npos) return std::string(text);
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted += '"';
}

std::string dateText(InternetDate::Date date) {
    // A date that cannot be formatted leaves its field empty, so later columns keep their place.
    return InternetDate::format(date).value_or("");
}

std::string line(const InventoryEntry& entry, std::string_view network) {
    std::string previous;
    for (std::uint32_t ip : entry.previousIPs) {
        // Separated by spaces, since a semicolon would start another column.
        if (!previous.empty()) previous += ' ';
        previous += IPv4(ip).description();
    }
    // Defusing comes before quoting, so it sees the text's own first character and not a quote:
    // `=a;b` becomes `"'=a;b"`.
    std::string text = field(defused(network));
    text += ';' + IPv4(entry.ip).description();
    text += ';' + field(entry.mac.value_or(""));
    text += ';' + field(defused(entry.name.value_or("")));
    text += entry.isPresent ? ";ja" : ";nein";
    text += ';' + dateText(entry.firstSeen);
    text += ';' + dateText(entry.lastSeen);
    text += ';' + std::to_string(entry.seenCount);
    text += ';' + std::to_string(entry.scansSinceFirstSeen);
    text += ';' + previous;
    return text;
}

}  // namespace

std::string Inventory::csv(const std::vector<InventoryEntry>& entries, std::string_view network) {
    std::string text(kHeader);
    text += '\n';
    for (const InventoryEntry& entry : entries) text += line(entry, network) + '\n';
    return text;
}

// Calls `vendorOf` once per entry, in row order. With no entries only the header is written and it
// is not called; an empty function throws std::bad_function_call at the first entry.
std::string Inventory::csv(const std::vector<InventoryEntry>& entries, std::string_view network,
                           const std::function<std::string(const InventoryEntry&)>& vendorOf) {
    std::string text(kHeader);
    text += ";Hersteller\n";
    for (const InventoryEntry& entry : entries) {
        text += line(entry, network) + ';' + field(defused(vendorOf(entry))) + '\n';
    }
    return text;
}

}  // namespace korvel
