// SPDX-License-Identifier: Apache-2.0
// Scan-file reader: never crashes; the fast reader takes only what the general reader takes, with
// the same records to the bit (a round-trip time of -0.0 is not 0); decoding as a whole accepts
// exactly what the general reader accepts; whatever decodes encodes again and decodes to the
// same records (dates, identifiers and numbers survive a round trip unchanged).
#include "HistoryKit/records/FastScanReader.h"
#include "HistoryKit/records/ScanCoding.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

using Records = std::vector<korvel::ScanRecord>;

bool sameBits(const Records& a, const Records& b) {
    if (a != b) return false;
    for (std::size_t r = 0; r < a.size(); ++r) {
        for (std::size_t h = 0; h < a[r].hosts.size(); ++h) {
            if (std::memcmp(&a[r].hosts[h].rtt, &b[r].hosts[h].rtt, sizeof(double)) != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto general = korvel::ScanCoding::decodeGeneral(text);
    auto fast = korvel::FastScanReader::read(text);
    if (fast && (!general || !sameBits(*fast, *general))) std::abort();
    // In place: the same answer, and the string as it was.
    std::string held(text);
    auto inPlace = korvel::FastScanReader::readInPlace(held);
    if (held != text || inPlace.has_value() != fast.has_value()) std::abort();
    if (inPlace && !sameBits(*inPlace, *fast)) std::abort();
    auto records = korvel::ScanCoding::decode(text);
    if (records.has_value() != general.has_value()) std::abort();
    if (!records) return 0;
    if (!sameBits(*records, *general)) std::abort();
    auto encoded = korvel::ScanCoding::encode(*records);
    if (!encoded) std::abort();
    if (!korvel::FastScanReader::read(*encoded)) std::abort();  // the encoder's form is fast
    auto again = korvel::ScanCoding::decode(*encoded);
    if (!again || *again != *records) std::abort();
    return 0;
}
