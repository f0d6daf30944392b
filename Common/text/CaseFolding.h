// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

// Unicode case handling for comparing and searching names, on ICU.
namespace korvel::CaseFolding {

// Full Unicode case folding, for case-insensitive equality ("Straße" equals "STRASSE").
// Ill-formed UTF-8 is folded as far as it can be decoded.
std::string folded(std::string_view text);

// Lower case in the root locale, for substring search.
std::string lowercased(std::string_view text);

}  // namespace korvel::CaseFolding
