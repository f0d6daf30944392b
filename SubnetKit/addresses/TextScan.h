// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

// Small ASCII helpers for reading addresses typed by people: splitting at a separator and strict
// decimal integers. Unicode white space is Common/text/UnicodeText's.
namespace korvel::TextScan {

// Splits at every occurrence of `separator`, keeping empty pieces ("a//b" gives three pieces).
std::vector<std::string_view> split(std::string_view text, char separator);

// The whole text as a decimal integer: one optional leading "+" or "-", then ASCII digits only.
// Empty text, a lone sign, any other character or a value beyond 64 bits gives no value.
std::optional<std::int64_t> decimalInteger(std::string_view text);

}  // namespace korvel::TextScan
