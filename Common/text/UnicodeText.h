// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>
#include <vector>

// UTF-8 text in the Unicode sense, for everything read from outside: addresses and host names
// people type, names from DNS, output of programs. ICU decodes and classifies; an ill-formed
// sequence (truncated, overlong, a surrogate, beyond U+10FFFF) is never read as a character.
namespace korvel::UnicodeText {

// Decodes UTF-8; every ill-formed sequence becomes U+FFFD, so any byte string can be read.
std::u32string decode(std::string_view bytes);
// Encodes code points; one that is no scalar value (a surrogate, beyond U+10FFFF) becomes U+FFFD.
std::string encode(std::u32string_view text);
// The same bytes with ill-formed sequences replaced by U+FFFD: always valid UTF-8.
std::string sanitized(std::string_view bytes);
// True when `bytes` is well-formed UTF-8.
bool isValid(std::string_view bytes);

// White space and line ends (the White_Space property: tab, LF … CR, space, NEL, no-break
// space, the typographic spaces, the line and paragraph separators, …).
bool isWhitespace(char32_t c);
// Horizontal blanks only: tab and the space separators (general category Zs).
bool isBlank(char32_t c);
// The Alphabetic property; any Numeric_Type (digits of every script, fractions, numerals).
bool isLetter(char32_t c);
bool isNumeric(char32_t c);

// The text without white space (line ends included) at either end.
std::string_view trimWhitespace(std::string_view utf8);
std::u32string_view trimWhitespace(std::u32string_view text);
// The text without blanks at either end; line ends are kept.
std::string_view trimBlanks(std::string_view utf8);

// The pieces between runs of white space, line ends included; no empty pieces.
std::vector<std::string_view> splitAtWhitespace(std::string_view utf8);
std::vector<std::u32string_view> splitAtWhitespace(std::u32string_view text);

// True when `utf8` is well-formed and every code point is a letter or numeric, or one of the
// ASCII characters in `extra`.
bool isLettersNumericsOr(std::string_view utf8, std::string_view extra);

}  // namespace korvel::UnicodeText
