// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/store/HistoryFileName.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace korvel::HistoryFileName {
namespace {

// Turns the text of a network into the name of its history file, by two schemes that agree for
// plain IPv4 texts. The reversible scheme tests the shape first and hands such texts to the lossy
// one; the rest it encodes byte by byte. The lossy scheme works on whole Unicode characters
// instead.
constexpr std::string_view kExtension = ".json";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Covers more than ASCII digits: characters such as "½" also have a numeric type and stay in the
// older name.
bool isNumeric(UChar32 c) {
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool hasCanonicalShape(std::string_view network) {
    if (network.empty() || !isDigit(network.front())) return false;
    if (std::count(network.begin(), network.end(), '/') > 1) return false;
    return std::all_of(network.begin(), network.end(),
                       [](char c) { return isDigit(c) || c == '.' || c == '/'; });
}

}  // namespace

std::string lossy(std::string_view network) {
    std::string name;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(network.data());
    // U8_NEXT works with 32-bit signed indexes, hence the cap.
    int32_t length = static_cast<int32_t>(std::min<std::size_t>(network.size(), INT32_MAX));
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT reports ill-formed UTF-8 as a negative value, which becomes "_".
        if (c == '.' || (c >= 0 && isNumeric(c))) {
            name.append(network.substr(static_cast<std::size_t>(start),
                                       static_cast<std::size_t>(i - start)));
        } else {
            name += '_';
        }
    }
    return name.append(kExtension);
}

std::string reversible(std::string_view network) {
    if (hasCanonicalShape(network)) return lossy(network);
    if (network.empty())
        return "%" + std::string(kExtension);  // "%" alone never comes from encoding
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string name;
    for (std::size_t i = 0; i < network.size(); ++i) {
        auto byte = static_cast<unsigned char>(network[i]);
        // A leading "." is encoded as %2E, so the file is not hidden. "fd00::/8" becomes
        // "fd00%3A%3A%2F8.json".
        bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                    isDigit(static_cast<char>(byte)) || byte == '-' || (byte == '.' && i > 0);
        if (keep) {
            name += static_cast<char>(byte);
        } else {
            name += '%';
            name += kDigits[byte >> 4];
            name += kDigits[byte & 0x0F];
        }
    }
    return name.append(kExtension);
}

}  // namespace korvel::HistoryFileName
