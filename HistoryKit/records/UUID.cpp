// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/UUID.h"

#include <sys/random.h>

#include <cerrno>
#include <stdexcept>

namespace korvel {
namespace {

// Creates, reads and writes 128-bit identifiers, held as 16 bytes in the order of their text.
// Reading accepts both letter cases and writing yields upper case, so text that is read and
// written again comes out in one form. Nothing is shared between calls.
constexpr std::size_t kTextLength = 36;

bool isDashPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

UUID UUID::random() {
    UUID id;
    std::size_t filled = 0;
    while (filled < id.bytes.size()) {
        // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
        // continues from `filled`.
        ssize_t count = ::getrandom(id.bytes.data() + filled, id.bytes.size() - filled, 0);
        if (count < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("no random source for identifiers");
        }
        filled += static_cast<std::size_t>(count);
    }
    // Only the top bits are overwritten: 0xAB becomes 0x4B here, and 0xFF becomes 0xBF in byte 8.
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x40);  // version 4
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != kTextLength) return std::nullopt;
    UUID id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < kTextLength;) {
        if (isDashPosition(i)) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        int high = hexValue(text[i]);
        // i + 1 stays inside its group because every group has an even number of digits; the last
        // pair is at 34 and 35.
        int low = hexValue(text[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return id;
}

std::string UUID::description() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(kTextLength);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace korvel
