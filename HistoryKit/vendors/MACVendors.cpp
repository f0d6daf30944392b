// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/vendors/MACVendors.h"

#include "SubnetKit/addresses/MACAddress.h"
#include "platform/storage/Files.h"

namespace korvel {
namespace {

// Turns CSV registry text into a table of address blocks and looks MAC addresses up in it. Loading
// splits the text record by record and stores each usable assignment under its bit length and
// leading bits. A lookup normalises the address, turns it into a 48-bit number and shifts that
// down to each block length in turn. Both sides must build the same key, so the lengths accepted
// while loading and those tried in a lookup belong together.
constexpr std::size_t kMaxRegistryBytes = 64u << 20;
constexpr int kPrefixLengths[] = {36, 28, 24};

// One character that is not a hex digit rejects the whole text, while empty text gives 0. Nothing
// checks for overflow, so callers keep the input to 16 digits or fewer.
std::optional<std::uint64_t> hexNumber(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return std::nullopt;
        }
        value = value * 16 + static_cast<std::uint64_t>(digit);
    }
    return value;
}

// The 48-bit value of a normalised MAC.
std::uint64_t macValue(const std::string& normalized) {
    std::string digits;
    for (char c : normalized) {
        if (c != ':') digits += c;
    }
    return hexNumber(digits).value_or(0);
}

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::vector<std::string> nextCSVRecord(std::string_view& text) {
    // Starting with one field keeps fields.back() valid and makes a blank line a record with a
    // single empty field.
    std::vector<std::string> fields(1);
    bool quoted = false;
    std::size_t i = 0;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // Inside quotes, commas and line ends are plain text. The input "A ""B"", C",D gives
            // the two fields A "B", C and D.
            if (c != '"') {
                fields.back() += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                fields.back() += '"';
                ++i;
            } else {
                quoted = false;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else if (c == '\n') {
            break;
        } else if (c != '\r') {
            fields.back() += c;
        }
    }
    // Non-empty text shrinks by at least one character, which is what ends the caller's loop. An
    // unclosed quote consumes everything that is left.
    text.remove_prefix(i < text.size() ? i + 1 : text.size());
    return fields;
}

MACVendors MACVendors::load(const std::filesystem::path& directory) {
    MACVendors vendors;
    for (const char* name : {"oui.csv", "mam.csv", "oui36.csv"}) {
        if (auto text = platform::Files::read(directory / name, kMaxRegistryBytes)) {
            vendors.addRegistry(*text);
        }
    }
    return vendors;
}

void MACVendors::addRegistry(std::string_view csv) {
    while (!csv.empty()) {
        auto fields = nextCSVRecord(csv);
        if (fields.size() < 3) continue;
        const std::string& assignment = fields[1];
        // Each hex digit carries 4 bits: 7 digits make 28, while the header word "Assignment" has
        // 10 characters, makes 40 and is skipped.
        int bits = static_cast<int>(assignment.size()) * 4;
        if (bits != 24 && bits != 28 && bits != 36) continue;  // also the header line
        auto prefix = hexNumber(assignment);
        std::string organisation = trimmed(fields[2]);
        if (!prefix || organisation.empty()) continue;
        // The length is part of the key because leading zeros vanish in the number. A repeated
        // block takes the later name.
        blocks_.insert_or_assign({bits, *prefix}, std::move(organisation));
    }
}

bool MACVendors::isLocallyAdministered(std::string_view mac) {
    auto normalized = MACAddress::normalize(mac);
    return normalized && (macValue(*normalized) >> 40 & 0x02) != 0;
}

std::optional<std::string> MACVendors::vendor(std::string_view mac) const {
    auto normalized = MACAddress::normalize(mac);
    if (!normalized) return std::nullopt;
    std::uint64_t value = macValue(*normalized);
    if ((value >> 40 & 0x02) != 0) return std::nullopt;
    for (int bits : kPrefixLengths) {
        // For 28 bits the shift is 20, which leaves the first 7 of the 12 hex digits.
        auto found = blocks_.find({bits, value >> (48 - bits)});
        if (found != blocks_.end()) return found->second;
    }
    return std::nullopt;
}

std::string MACVendors::describe(std::string_view mac) const {
    auto normalized = MACAddress::normalize(mac);
    if (!normalized) return "";
    std::uint64_t value = macValue(*normalized);
    // Group (multicast) addresses have no maker; the local bit means nothing there.
    if ((value >> 40 & 0x01) == 0 && (value >> 40 & 0x02) != 0) {
        return std::string(kLocallyAdministered);
    }
    return vendor(*normalized).value_or("");
}

}  // namespace korvel
