// SPDX-License-Identifier: Apache-2.0
// IPv6 parsing: never crashes, prints back to the same value, and the groups match the bytes.
#include "SubnetKit/addresses/IPv6.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto address = korvel::IPv6::parse(text);
    if (!address) return 0;
    if (korvel::IPv6::parse(address->description()) != address) std::abort();
    if (korvel::IPv6::fromBytes(address->bytes()) != *address) std::abort();
    auto groups = address->groups();
    auto bytes = address->bytes();
    for (int i = 0; i < 8; ++i) {
        if (groups[i] != ((bytes[2 * i] << 8) | bytes[2 * i + 1])) std::abort();
    }
    (void)address->scope();
    return 0;
}
