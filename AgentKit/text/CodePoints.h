#pragma once

#include <string>
#include <string_view>

// Text as Unicode code points, for parsing program output that may hold any bytes.
namespace korvel::CodePoints {

// Decodes UTF-8; every ill-formed sequence becomes U+FFFD, so any byte string can be read.
std::u32string decodeUtf8(std::string_view bytes);
std::string encodeUtf8(std::u32string_view text);

// The same bytes with ill-formed sequences replaced by U+FFFD: always valid UTF-8.
std::string sanitizeUtf8(std::string_view bytes);

// Unicode classification: the White_Space property, the Alphabetic property, any Numeric_Type.
bool isWhitespace(char32_t c);
bool isLetter(char32_t c);
bool isNumeric(char32_t c);

// Text without white space and line ends at either end.
std::u32string_view trimmed(std::u32string_view text);
std::string trimmed(std::string_view utf8);

}  // namespace korvel::CodePoints
