#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Small helpers for reading addresses typed by people: trimming blanks (ASCII and the Unicode
// space separators, read as UTF-8), splitting at whitespace and strict decimal integers.
namespace korvel::TextScan {

// Removes horizontal blanks (space, tab and the Unicode space separators) from both ends.
// Line breaks are kept.
std::string_view trimBlanks(std::string_view text);

// Splits at runs of white space, line breaks included, dropping empty pieces.
std::vector<std::string_view> splitAtWhitespace(std::string_view text);

// Splits at every occurrence of `separator`, keeping empty pieces ("a//b" gives three pieces).
std::vector<std::string_view> split(std::string_view text, char separator);

// The whole text as a decimal integer: one optional leading "+" or "-", then ASCII digits only.
// Empty text, a lone sign, any other character or a value beyond 64 bits gives no value.
std::optional<std::int64_t> decimalInteger(std::string_view text);

}  // namespace korvel::TextScan
