#pragma once

#include <string_view>

// Character classes of UTF-8 text, in the Unicode sense, for validating what users type.
namespace korvel::UnicodeText {

// `text` without leading and trailing white space and line ends (the Unicode White_Space
// property: space, tab, CR, LF, NEL, no-break space, the typographic spaces, ...).
std::string_view trimWhitespace(std::string_view text);

// True when `text` is well-formed UTF-8 and every code point is a letter (Alphabetic) or a
// numeric character (any Numeric_Type), or one of the ASCII characters in `extra`.
bool isLettersNumericsOr(std::string_view text, std::string_view extra);

// True when `text` is well-formed UTF-8.
bool isValidUTF8(std::string_view text);

}  // namespace korvel::UnicodeText
