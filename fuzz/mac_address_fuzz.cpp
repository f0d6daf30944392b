// SPDX-License-Identifier: Apache-2.0
// MAC normalisation: never crashes; a result is always the 17-character canonical form, is not
// the all-zero address and normalises to itself.
#include "SubnetKit/addresses/MACAddress.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto normalized = korvel::MACAddress::normalize(text);
    if (!normalized) return 0;
    if (normalized->size() != 17 || *normalized == "00:00:00:00:00:00") std::abort();
    for (std::size_t i = 0; i < normalized->size(); ++i) {
        char c = (*normalized)[i];
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (i % 3 == 2 ? c != ':' : !hex) std::abort();
    }
    if (korvel::MACAddress::normalize(*normalized) != normalized) std::abort();
    return 0;
}
