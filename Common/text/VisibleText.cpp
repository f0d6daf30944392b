// SPDX-License-Identifier: Apache-2.0
#include "Common/text/VisibleText.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <cstdio>

namespace korvel::UnicodeText {
namespace {

// Walks the input once from left to right and builds text fit for display. ASCII is settled byte
// by byte, while anything above it is decoded by ICU one sequence at a time and then copied
// unchanged or escaped. The test below concerns only decoded code points; C0 controls and DEL are
// caught earlier as single bytes.
bool isSteering(UChar32 c) {
    return (c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

void appendByteEscape(std::string& out, unsigned char byte) {
    // Four characters, such as `\x1b`, and the terminating null.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\x%02x", byte);
    out += escape;
}

void appendCodePointEscape(std::string& out, UChar32 c) {
    char escape[12];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
    out += escape;
}

}  // namespace

std::string visible(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char byte = s[i];
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                appendByteEscape(out, byte);
            } else if (byte == '\\') {
                out += "\\\\";
            } else {
                out += static_cast<char>(byte);
            }
            ++i;
            continue;
        }
        // One multi-byte sequence (at most 4 bytes, so the int32_t index of ICU's macro holds).
        const auto window = static_cast<int32_t>(bytes.size() - i < 4 ? bytes.size() - i : 4);
        // Counts from s + i. U8_NEXT moves it past at least one byte even when the sequence is
        // ill-formed, so the loop always advances.
        int32_t length = 0;
        UChar32 c;
        U8_NEXT(s + i, length, window, c);
        if (c < 0) {
            // Each byte of an ill-formed sequence on its own: no byte is lost or hidden.
            for (int32_t k = 0; k < length; ++k) appendByteEscape(out, s[i + k]);
        } else if (isSteering(c)) {
            appendCodePointEscape(out, c);
        } else {
            out.append(bytes.substr(i, static_cast<std::size_t>(length)));
        }
        i += static_cast<std::size_t>(length);
    }
    return out;
}

}  // namespace korvel::UnicodeText
