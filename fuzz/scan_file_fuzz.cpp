// SPDX-License-Identifier: Apache-2.0
// Scan-file reader: never crashes; whatever decodes encodes again and decodes to the same
// records (dates, identifiers and numbers survive a round trip unchanged).
#include "HistoryKit/records/ScanCoding.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto records = korvel::ScanCoding::decode(text);
    if (!records) return 0;
    auto encoded = korvel::ScanCoding::encode(*records);
    if (!encoded) std::abort();
    auto again = korvel::ScanCoding::decode(*encoded);
    if (!again || *again != *records) std::abort();
    return 0;
}
