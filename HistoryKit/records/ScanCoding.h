// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/ScanRecord.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The JSON form of scans, as the history files hold them: compact, upper-case identifiers,
// whole-second UTC dates, absent optional fields left out. Reading checks the type and range of
// every field (the library itself would wrap out-of-range numbers silently), accepts optional
// fields as missing or null, and ignores unknown keys.
namespace korvel::ScanCoding {

// Nothing when a value has no JSON form: a round-trip time that is not finite, a date outside
// the years 0000-9999, or text that is not UTF-8.
std::optional<nlohmann::json> toJSON(const ScanHost& host);
std::optional<nlohmann::json> toJSON(const ScanRecord& record);
std::optional<std::string> encode(const std::vector<ScanRecord>& records);

std::optional<ScanHost> hostFromJSON(const nlohmann::json& value);
std::optional<ScanRecord> recordFromJSON(const nlohmann::json& value);
// Nothing unless `text` is one JSON array of valid scan records. Files in the form `encode`
// writes take FastScanReader's single pass; any other goes to `decodeGeneral`, which defines
// what is accepted.
std::optional<std::vector<ScanRecord>> decode(std::string_view text);
// The same for a file's text held in a string, which the single pass parses where it is (with
// FastScanReader::padding bytes of spare capacity, without copying it).
std::optional<std::vector<ScanRecord>> decodeInPlace(std::string& text);
// The general reader: the whole text as a JSON tree (nlohmann), then each record from it.
std::optional<std::vector<ScanRecord>> decodeGeneral(std::string_view text);

}  // namespace korvel::ScanCoding
