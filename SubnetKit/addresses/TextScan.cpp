#include "SubnetKit/addresses/TextScan.h"

#include <charconv>
#include <cstdint>

namespace korvel::TextScan {
namespace {

// The code point encoded at the start of `text` and its length in bytes; malformed UTF-8
// yields a value that no classifier below accepts.
struct CodePoint {
    char32_t value;
    std::size_t length;
};

CodePoint decodeFront(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    if (length == 0 || length > text.size()) return {0xFFFD, 1};
    if (length == 1) return {lead, 1};
    char32_t value = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {0xFFFD, 1};
        value = (value << 6) | (byte(i) & 0x3F);
    }
    return {value, length};
}

// The code point ending at the end of `text`.
CodePoint decodeBack(std::string_view text) {
    std::size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
        --start;
    }
    CodePoint point = decodeFront(text.substr(start));
    if (start + point.length != text.size()) return {0xFFFD, 1};
    return point;
}

// Tab and the space separators (general category Zs).
bool isBlank(char32_t c) {
    return c == U'\t' || c == U' ' || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// Blanks plus line breaks and the line and paragraph separators.
bool isWhitespace(char32_t c) {
    return isBlank(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty()) {
        CodePoint front = decodeFront(text);
        if (!isBlank(front.value)) break;
        text.remove_prefix(front.length);
    }
    while (!text.empty()) {
        CodePoint back = decodeBack(text);
        if (!isBlank(back.value)) break;
        text.remove_suffix(back.length);
    }
    return text;
}

std::vector<std::string_view> splitAtWhitespace(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0, i = 0;
    while (i < text.size()) {
        CodePoint point = decodeFront(text.substr(i));
        if (isWhitespace(point.value)) {
            if (i > pieceStart) pieces.push_back(text.substr(pieceStart, i - pieceStart));
            pieceStart = i + point.length;
        }
        i += point.length;
    }
    if (text.size() > pieceStart) pieces.push_back(text.substr(pieceStart));
    return pieces;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        std::size_t at = text.find(separator);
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
    return magnitude == maxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace korvel::TextScan
