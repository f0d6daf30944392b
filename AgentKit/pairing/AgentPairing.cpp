// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/pairing/AgentPairing.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace korvel::AgentPairing {

// Creates pairing codes, reads typed ones back and derives the shared key from them. generate()
// draws characters and passes them through format(); key() goes through normalize() first, so
// different spellings of a code reach the derivation as the same 12 characters. These assertions
// stop the build if a constant both ends depend on changes its length.
static_assert(alphabet.size() == 32);
static_assert(identity.size() == 12);
static_assert(salt.size() == 15);

std::string generate() {
    std::string code;
    for (std::size_t i = 0; i < codeLength; ++i) {
        unsigned char bytes[8];
        // A failed draw throws, so no code is ever built from uninitialised bytes.
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            throw std::runtime_error("the secure random source failed");
        }
        std::uint64_t r;
        std::memcpy(&r, bytes, sizeof r);
        code.push_back(alphabet[r % alphabet.size()]);  // uniform: 32 divides 2^64
    }
    return format(code);
}

std::optional<std::string> normalize(std::string_view text) {
    // ICU counts lengths in int32_t, so a longer text is refused before the cast below.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    // Full case mapping, so that "ß" becomes "SS" and the ligature "ﬀ" becomes "FF".
    icu::UnicodeString upper = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the system's language; Turkish rules would
    // turn "i" into a dotted capital that the alphabet lacks.
    upper.toUpper(icu::Locale::getRoot());

    std::string code;
    for (int32_t i = 0; i < upper.length(); i = upper.moveIndex32(i, 1)) {
        UChar32 c = upper.char32At(i);
        if (c == ' ' || c == '-' || c == '_') continue;
        if (c == 'O') c = '0';
        if (c == 'I' || c == 'L') c = '1';
        // The ASCII test must come before the cast: U+0130 cut down to one byte would be 0x30 and
        // pass as "0".
        if (c > 0x7F || alphabet.find(static_cast<char>(c)) == std::string_view::npos) {
            return std::nullopt;
        }
        code.push_back(static_cast<char>(c));
        // Stops at the 13th character, so a long input is not read to its end.
        if (code.size() > codeLength) return std::nullopt;
    }
    if (code.size() != codeLength) return std::nullopt;
    return code;
}

std::string format(std::string_view code) {
    std::string result;
    int32_t length = static_cast<int32_t>(code.size());
    int32_t characters = 0;
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        // Steps over one whole UTF-8 character, so a hyphen never splits one. For 12 characters,
        // hyphens go in before those at index 4 and 8.
        U8_FWD_1(code.data(), i, length);
        if (characters > 0 && characters % 4 == 0) result.push_back('-');
        result.append(
            code.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        ++characters;
    }
    return result;
}

std::optional<Key> key(std::string_view code) {
    auto normalized = normalize(code);
    if (!normalized) return std::nullopt;
    Key derived{};
    int ok = PKCS5_PBKDF2_HMAC(normalized->data(), static_cast<int>(normalized->size()),
                               reinterpret_cast<const unsigned char*>(salt.data()),
                               static_cast<int>(salt.size()), keyIterations, EVP_sha256(),
                               static_cast<int>(derived.size()), derived.data());
    if (ok != 1) return std::nullopt;
    return derived;
}

}  // namespace korvel::AgentPairing
