// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/MACAddress.h"

#include "Common/text/UnicodeText.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace korvel::MACAddress {
namespace {

// Brings the usual spellings of a hardware address to one lower-case, colon-separated form. Input
// is trimmed and lower-cased first, since the digit test accepts only lower-case letters. The
// presence of a colon or hyphen then picks the reader: one splits into groups, the other collects
// twelve digits. Both yield six two-digit pairs, which are joined, and an all-zero result is
// refused.
bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

std::optional<std::vector<std::string>> groupedPairs(std::string_view text) {
    std::vector<std::string> pairs;
    std::size_t start = 0;
    // The loop runs one step past the end so that the last group is closed like the others. A
    // trailing separator therefore leaves an empty piece and fails.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ':' && text[i] != '-') continue;
        std::string_view piece = text.substr(start, i - start);
        if (piece.empty() || piece.size() > 2 ||
            !std::all_of(piece.begin(), piece.end(), isHexDigit)) {
            return std::nullopt;
        }
        // A single digit gets a leading zero, so "0:1a:2b:3:4:5" becomes "00:1a:2b:03:04:05".
        pairs.push_back(piece.size() == 1 ? "0" + std::string(piece) : std::string(piece));
        start = i + 1;
    }
    if (pairs.size() != 6) return std::nullopt;
    return pairs;
}

std::optional<std::vector<std::string>> barePairs(std::string_view text) {
    std::string digits;
    for (char c : text) {
        // Dots are skipped wherever they stand, so "0011.2233.4455" reads the same as the bare
        // digits; only the total of twelve counts.
        if (c == '.') continue;
        if (!isHexDigit(c)) return std::nullopt;
        digits.push_back(c);
    }
    if (digits.size() != 12) return std::nullopt;
    std::vector<std::string> pairs;
    for (std::size_t i = 0; i < 12; i += 2) pairs.push_back(digits.substr(i, 2));
    return pairs;
}

}  // namespace

std::optional<std::string> normalize(std::string_view text) {
    std::string lower(UnicodeText::trimBlanks(text));
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    auto pairs =
        lower.find_first_of(":-") != std::string::npos ? groupedPairs(lower) : barePairs(lower);
    if (!pairs) return std::nullopt;
    std::string result;
    for (const auto& pair : *pairs) {
        if (!result.empty()) result += ':';
        result += pair;
    }
    if (result == "00:00:00:00:00:00") return std::nullopt;
    return result;
}

std::string format(const std::array<std::uint8_t, 6>& bytes) {
    // Six pairs and five colons make 17 characters, plus the terminating NUL.
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    return text;
}

}  // namespace korvel::MACAddress
