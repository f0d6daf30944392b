// SPDX-License-Identifier: Apache-2.0
#include "Common/text/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace korvel::UnicodeText {
namespace {

// ICU's UTF-8 macros index with int32_t. Longer texts are read in windows of this size, cut
// between characters (never before a continuation byte).
constexpr std::size_t kWindow = 1 << 30;

const std::uint8_t* units(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Calls `visit(c, begin, end)` for each code point (negative when ill-formed) with its byte
// range, in order, until `visit` returns false.
template <typename Visitor>
void forEachCodePoint(std::string_view text, Visitor visit) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t size = std::min(kWindow, text.size() - offset);
        // If the byte after the window is a continuation byte, the cut would split a character.
        // The window shrinks until the next one begins with a lead byte: when a lead is the
        // window's last byte, one step back moves it into the next window.
        while (offset + size < text.size() && size > 0 &&
               (static_cast<unsigned char>(text[offset + size]) & 0xC0) == 0x80) {
            --size;
        }
        // A window of nothing but continuation bytes shrinks to zero. Taking it whole keeps the
        // outer loop moving, and those bytes are ill-formed wherever they are cut.
        if (size == 0) size = std::min(kWindow, text.size() - offset);
        const std::uint8_t* s = units(text.substr(offset));
        const auto length = static_cast<int32_t>(size);
        for (int32_t i = 0; i < length;) {
            const int32_t start = i;
            UChar32 c;
            // U8_NEXT moves i forward by at least one byte, also on ill-formed input, where it
            // sets c to a negative value. The loop therefore always ends.
            U8_NEXT(s, i, length, c);
            if (!visit(c, offset + static_cast<std::size_t>(start),
                       offset + static_cast<std::size_t>(i))) {
                return;
            }
        }
        offset += size;
    }
}

bool isScalar(char32_t c) {
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

// Trims in up to three passes: forward to the first character that stays, backward over ASCII, and
// forward once more only if a non-ASCII byte stops the backward pass. The result is a view into
// the caller's text and must not outlive it.
template <typename Predicate>
std::string_view trimWhere(std::string_view text, Predicate drop) {
    // The first and the last code point that stays; an ill-formed sequence always stays.
    std::size_t begin = text.size();
    forEachCodePoint(text, [&](UChar32 c, std::size_t from, std::size_t) {
        if (c >= 0 && drop(static_cast<char32_t>(c))) return true;
        begin = from;
        return false;
    });
    // Nothing stays, or the text was empty: the result is an empty view at the end of the input.
    if (begin == text.size()) return text.substr(text.size());
    text.remove_prefix(begin);
    // An ASCII byte is a whole code point wherever it stands, so the end can be trimmed from the
    // back without decoding the middle of the line.
    while (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80) {
        if (!drop(static_cast<char32_t>(text.back()))) return text;
        text.remove_suffix(1);
    }
    // The last byte belongs to a non-ASCII sequence, so the rest is decoded from the front, and
    // end follows the last character that stays. For "a" and a no-break space (61 C2 A0) with
    // isWhitespace, end stays 1 and "a" is returned.
    std::size_t end = 0;
    forEachCodePoint(text, [&](UChar32 c, std::size_t, std::size_t to) {
        if (c < 0 || !drop(static_cast<char32_t>(c))) end = to;
        return true;
    });
    return text.substr(0, end);
}

}  // namespace

std::u32string decode(std::string_view bytes) {
    std::u32string result;
    // Each code point takes at least one byte, so this is enough for any input.
    result.reserve(bytes.size());
    forEachCodePoint(bytes, [&](UChar32 c, std::size_t, std::size_t) {
        result.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
        return true;
    });
    return result;
}

std::string encode(std::u32string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char32_t c : text) {
        std::uint8_t bytes[U8_MAX_LENGTH];
        int32_t length = 0;
        // U8_APPEND_UNSAFE checks nothing, so surrogates and values above 0x10FFFF are replaced by
        // U+FFFD beforehand.
        U8_APPEND_UNSAFE(bytes, length, isScalar(c) ? static_cast<UChar32>(c) : 0xFFFD);
        result.append(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    }
    return result;
}

std::string sanitized(std::string_view bytes) {
    std::string result;
    result.reserve(bytes.size());
    forEachCodePoint(bytes, [&](UChar32 c, std::size_t from, std::size_t to) {
        if (c < 0) {
            // The UTF-8 form of U+FFFD, once for each ill-formed sequence the decoder reports. The
            // result can thus be longer than the input, and the reserve is only a starting size.
            result += "\xEF\xBF\xBD";
        } else {
            result.append(bytes.substr(from, to - from));
        }
        return true;
    });
    return result;
}

bool isValid(std::string_view bytes) {
    bool valid = true;
    forEachCodePoint(bytes, [&](UChar32 c, std::size_t, std::size_t) {
        // Returning the flag stops the walk at the first ill-formed sequence. Empty text is valid.
        valid = c >= 0;
        return valid;
    });
    return valid;
}

bool isWhitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// Covers tabs and space separators but not line breaks, so trimBlanks() leaves a trailing newline
// where trimWhitespace() removes it.
bool isBlank(char32_t c) {
    return u_isblank(static_cast<UChar32>(c));
}

bool isLetter(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Wider than decimal digits: fractions such as "½" have a numeric type too.
bool isNumeric(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::string_view trimWhitespace(std::string_view utf8) {
    return trimWhere(utf8, isWhitespace);
}

std::u32string_view trimWhitespace(std::u32string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && isWhitespace(text[begin])) ++begin;
    while (end > begin && isWhitespace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string_view trimBlanks(std::string_view utf8) {
    return trimWhere(utf8, isBlank);
}

std::vector<std::string_view> splitAtWhitespace(std::string_view utf8) {
    std::vector<std::string_view> pieces;
    std::size_t pieceStart = 0;
    forEachCodePoint(utf8, [&](UChar32 c, std::size_t from, std::size_t to) {
        if (c >= 0 && isWhitespace(static_cast<char32_t>(c))) {
            // Adjacent separators yield no empty pieces. In " a  b" the second of the two middle
            // spaces starts at 3, where pieceStart already is, so nothing is pushed. Ill-formed
            // bytes stay inside their piece.
            if (from > pieceStart) pieces.push_back(utf8.substr(pieceStart, from - pieceStart));
            pieceStart = to;
        }
        return true;
    });
    // The last piece has no separator after it and is added here.
    if (utf8.size() > pieceStart) pieces.push_back(utf8.substr(pieceStart));
    return pieces;
}

std::vector<std::u32string_view> splitAtWhitespace(std::u32string_view text) {
    std::vector<std::u32string_view> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isWhitespace(text[i])) ++i;
        const std::size_t start = i;
        while (i < text.size() && !isWhitespace(text[i])) ++i;
        // After trailing whitespace start equals the length and i does not move, so no empty piece
        // is added.
        if (i > start) pieces.push_back(text.substr(start, i - start));
    }
    return pieces;
}

// Empty text is accepted; one ill-formed sequence rejects the whole text.
bool isLettersNumericsOr(std::string_view utf8, std::string_view extra) {
    bool accepted = true;
    forEachCodePoint(utf8, [&](UChar32 c, std::size_t, std::size_t) {
        if (c < 0) {
            accepted = false;
        } else {
            const auto point = static_cast<char32_t>(c);
            // The extra characters can only be ASCII. Without the range test the cast would cut
            // off the upper bits, and U+202D would pass as 0x2D, the hyphen.
            const bool listed =
                point < 0x80 && extra.find(static_cast<char>(point)) != std::string_view::npos;
            accepted = listed || isLetter(point) || isNumeric(point);
        }
        return accepted;
    });
    return accepted;
}

}  // namespace korvel::UnicodeText
