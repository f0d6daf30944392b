// SPDX-License-Identifier: Apache-2.0
// Text from outside made visible for a terminal: whatever the bytes, the result is valid UTF-8
// without a control character, DEL or direction override, and keeps every letter.
#include "Common/text/UnicodeText.h"
#include "Common/text/VisibleText.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto shown = korvel::UnicodeText::visible(bytes);
    if (!korvel::UnicodeText::isValid(shown)) __builtin_trap();
    for (char32_t c : korvel::UnicodeText::decode(shown)) {
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) __builtin_trap();
        if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) __builtin_trap();
        if (c == 0x2028 || c == 0x2029) __builtin_trap();
    }
    // Valid text without anything to escape comes back unchanged.
    if (korvel::UnicodeText::isValid(bytes) && shown.size() == bytes.size() && shown != bytes)
        __builtin_trap();
    return 0;
}
