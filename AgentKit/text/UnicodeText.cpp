/*
 * Validates and trims UTF-8 in place with ICU, without a decoded copy. Both validators share one
 * walk over the code points and differ in the predicate they pass. Ill-formed bytes fail that
 * walk, whereas trimming stops at them and keeps them.
 */
#include "AgentKit/text/UnicodeText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>

namespace korvel::UnicodeText {

namespace {

const std::uint8_t* bytes(std::string_view text) {
    return reinterpret_cast<const std::uint8_t*>(text.data());
}

bool isLetterOrNumeric(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
           u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// True when the text is well-formed UTF-8 and `accept` holds for each of its code points.
template <typename Predicate>
bool everyCodePoint(std::string_view text, Predicate accept) {
    // The walk indexes with int32_t, so longer text is rejected before the cast could wrap.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return false;
    const std::uint8_t* s = bytes(text);
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0 || !accept(c)) return false;
    }
    // Empty text arrives here without a step, so both validators accept it.
    return true;
}

}  // namespace

std::string_view trimWhitespace(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return text;
    const std::uint8_t* s = bytes(text);
    int32_t length = static_cast<int32_t>(text.size());

    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        // Steps back one whole code point, not past start: for 20 61 C2 A0, start is 1 and end
        // drops from 4 to 2, leaving "a".
        U8_PREV(s, start, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

bool isLettersNumericsOr(std::string_view text, std::string_view extra) {
    return everyCodePoint(text, [extra](UChar32 c) {
        // Without the range check the cast would cut U+2020 to 0x20 and match a space in `extra`.
        bool listed = c < 0x80 && extra.find(static_cast<char>(c)) != std::string_view::npos;
        return listed || isLetterOrNumeric(c);
    });
}

bool isValidUTF8(std::string_view text) {
    return everyCodePoint(text, [](UChar32) { return true; });
}

}  // namespace korvel::UnicodeText
