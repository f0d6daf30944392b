// SPDX-License-Identifier: Apache-2.0
// Dotted-quad parsing: never crashes, and whatever parses prints back to the same value.
#include "SubnetKit/addresses/IPv4.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto address = korvel::IPv4::parse(text);
    if (!address) return 0;
    std::string printed = address->description();
    if (printed.size() > text.size() || korvel::IPv4::parse(printed) != address) std::abort();
    return 0;
}
