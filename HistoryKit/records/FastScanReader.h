// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/ScanRecord.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The quick way through a history file: simdjson's On-Demand parser, taking the records in one
// pass without building a JSON tree. It takes only what it can read with certainty exactly as
// ScanCoding's general reader would: the known fields, each once, in their proper types. For
// anything else (an unknown key, a repeated key, a number it cannot classify with certainty,
// an escaped surrogate, a file that is not valid JSON) it answers nothing and the general
// reader decides, so that both accept and reject the same files with the same records.
namespace korvel::FastScanReader {

// Bytes the parser may read past the end of the text.
inline constexpr std::size_t padding = 64;

std::optional<std::vector<ScanRecord>> read(std::string_view text);

// The same, parsing `text` where it is instead of a padded copy: the padding is appended
// (without a copy when `text` has that much spare capacity) and removed again.
std::optional<std::vector<ScanRecord>> readInPlace(std::string& text);

}  // namespace korvel::FastScanReader
