/*
 * Converts between UTF-8 and UTF-32 with ICU and classifies and trims text by code point. Decoding
 * replaces ill-formed bytes and encoding replaces values that are no scalar, so neither reports
 * failure, and sanitizing is one trip through both. The UTF-8 trim wraps the UTF-32 one in the
 * same trip, so its result is sanitized as well.
 */
#include "AgentKit/text/CodePoints.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace korvel::CodePoints {

std::u32string decodeUtf8(std::string_view bytes) {
    std::u32string result;
    result.reserve(bytes.size());
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Moves i on by at least one byte even on bad input, so the loop ends: 61 FF 62 becomes
        // U+0061, U+FFFD, U+0062.
        U8_NEXT_OR_FFFD(data, i, length, c);
        result.push_back(static_cast<char32_t>(c));
    }
    return result;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char32_t c : text) {
        uint8_t units[U8_MAX_LENGTH];
        int32_t length = 0;
        UBool failed = false;
        U8_APPEND(units, length, U8_MAX_LENGTH, static_cast<UChar32>(c), failed);
        if (failed) {
            // Not a scalar value (a surrogate or beyond U+10FFFF): write the replacement.
            length = 0;
            U8_APPEND_UNSAFE(units, length, 0xFFFD);
        }
        result.append(reinterpret_cast<const char*>(units), static_cast<std::size_t>(length));
    }
    return result;
}

std::string sanitizeUtf8(std::string_view bytes) {
    return encodeUtf8(decodeUtf8(bytes));
}

bool isWhitespace(char32_t c) {
    return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isLetter(char32_t c) {
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool isNumeric(char32_t c) {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

std::u32string_view trimmed(std::u32string_view text) {
    // Text of white space alone lets begin reach end, which gives an empty view.
    std::size_t begin = 0, end = text.size();
    while (begin < end && isWhitespace(text[begin])) ++begin;
    while (end > begin && isWhitespace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string trimmed(std::string_view utf8) {
    auto text = decodeUtf8(utf8);
    // The trimmed view points into `text`, which must live until the encoder has copied it.
    return encodeUtf8(trimmed(std::u32string_view(text)));
}

}  // namespace korvel::CodePoints
