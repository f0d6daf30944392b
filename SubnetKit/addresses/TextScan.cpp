// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/TextScan.h"

#include <charconv>
#include <cstdint>

namespace korvel::TextScan {

// Cuts text at a separator and reads strict signed decimal integers, without trimming in either
// case. The pieces are views into the caller's text, so that text must outlive them. Failure to
// read a number is reported as an empty optional, never as an exception.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t at = text.find(separator);
        // When no separator is left, the position is npos and substr takes the whole rest. Empty
        // text thus gives one empty piece.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

std::optional<std::int64_t> decimalInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        // Only one sign was removed, so a second one, as in "+-5", is refused here.
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read the magnitude unsigned so that the most negative value is reachable too.
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr std::uint64_t maxPositive = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (magnitude > maxPositive) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive + 1) return std::nullopt;
    // The magnitude 2^63 has no positive int64_t counterpart to negate, so INT64_MIN is returned
    // directly.
    return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace korvel::TextScan
