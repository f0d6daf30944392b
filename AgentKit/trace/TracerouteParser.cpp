// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/trace/TracerouteParser.h"

#include "Common/text/UnicodeText.h"

#include <locale.h>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <vector>

namespace korvel::TracerouteParser {
namespace {

using UnicodeText::encode;

// Splits at every occurrence of `separator`; empty pieces are kept.
std::vector<std::u32string_view> splitKeepingEmpty(std::u32string_view text, char32_t separator) {
    std::vector<std::u32string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        auto at = text.find(separator, start);
        if (at == std::u32string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// "traceroute to HOST (ADDRESS)…"; anything after the ")" is not looked at.
std::optional<Target> parseHeader(std::u32string_view t) {
    if (!t.starts_with(U"traceroute")) return std::nullopt;
    auto open = t.find(U'(');
    if (open == std::u32string_view::npos) return std::nullopt;
    auto close = t.find(U')', open + 1);
    if (close == std::u32string_view::npos) return std::nullopt;

    // Only U+0020 separates the words of the header, never a tab.
    std::vector<std::u32string_view> pieces;
    for (auto piece : splitKeepingEmpty(t.substr(0, open), U' ')) {
        if (!piece.empty()) pieces.push_back(piece);
    }
    auto to = std::find(pieces.begin(), pieces.end(), std::u32string_view(U"to"));
    if (to == pieces.end() || std::next(to) == pieces.end()) return std::nullopt;
    return Target{encode(*std::next(to)), encode(t.substr(open + 1, close - open - 1))};
}

// A decimal integer with an optional sign, ASCII digits only, within the 64-bit range.
std::optional<int64_t> parseInteger(std::u32string_view token) {
    std::size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == U'+' || token[i] == U'-')) negative = token[i++] == U'-';
    if (i == token.size()) return std::nullopt;
    // Accumulate negatively so that the 64-bit minimum is representable.
    int64_t value = 0;
    for (; i < token.size(); ++i) {
        if (token[i] < U'0' || token[i] > U'9') return std::nullopt;
        int digit = static_cast<int>(token[i] - U'0');
        if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    if (value == std::numeric_limits<int64_t>::min()) return std::nullopt;
    return -value;
}

// The C locale, whatever locale the process has set: the decimal separator is always ".".
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A round-trip time as printed, with "," accepted as decimal separator. The conversion must
// consume the whole token. Non-finite values are no times (they could not travel as JSON).
std::optional<double> parseRTT(std::u32string_view token) {
    std::u32string replaced(token);
    std::replace(replaced.begin(), replaced.end(), U',', U'.');
    std::string bytes = encode(replaced);
    if (bytes.empty() || bytes.find('\0') != std::string::npos) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    double value = strtod_l(bytes.c_str(), &end, cLocale());
    if (end != bytes.c_str() + bytes.size()) return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The numeric forms `traceroute -n` prints: an IPv6 address (possibly with a zone) or a dotted
// quad. No range check: 999.1.1.1 counts.
bool isAddress(std::u32string_view token) {
    if (token.find(U':') != std::u32string_view::npos) {
        return std::all_of(token.begin(), token.end(), [](char32_t c) {
            return UnicodeText::isLetter(c) || UnicodeText::isNumeric(c) || c == U':' ||
                   c == U'.' || c == U'%';
        });
    }
    auto pieces = splitKeepingEmpty(token, U'.');
    if (pieces.size() != 4) return false;
    return std::all_of(pieces.begin(), pieces.end(), [](std::u32string_view piece) {
        return !piece.empty() && piece.size() <= 3 &&
               std::all_of(piece.begin(), piece.end(), UnicodeText::isNumeric);
    });
}

std::optional<TraceHop> parseHop(std::u32string_view t) {
    auto tokens = UnicodeText::splitAtWhitespace(t);
    if (tokens.empty()) return std::nullopt;
    auto ttl = parseInteger(tokens[0]);
    if (!ttl || *ttl < 1 || *ttl > 255) return std::nullopt;

    TraceHop hop{static_cast<int>(*ttl), {}};
    std::optional<std::string> current;  // the address the following times belong to
    for (std::size_t i = 1; i < tokens.size();) {
        auto token = tokens[i];
        if (token == U"*") {
            hop.probes.push_back(HopProbe{});
            ++i;
        } else if (token.starts_with(U'!') && token.size() <= 4) {
            if (!hop.probes.empty()) hop.probes.back().flag = encode(token);
            ++i;
        } else if (auto rtt = parseRTT(token);
                   rtt && i + 1 < tokens.size() && tokens[i + 1] == U"ms") {
            hop.probes.push_back(HopProbe{current, *rtt, std::nullopt});
            i += 2;
        } else {
            if (isAddress(token)) current = encode(token);
            ++i;
        }
    }
    if (hop.probes.empty()) return std::nullopt;
    return hop;
}

}  // namespace

Line parse(std::string_view line) {
    const std::u32string text = UnicodeText::decode(line);
    const std::u32string_view t = UnicodeText::trimWhitespace(std::u32string_view(text));
    if (auto target = parseHeader(t)) return *target;
    if (auto hop = parseHop(t)) return *std::move(hop);
    return Other{encode(t)};
}

}  // namespace korvel::TracerouteParser
