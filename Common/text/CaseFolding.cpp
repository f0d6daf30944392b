// SPDX-License-Identifier: Apache-2.0
#include "Common/text/CaseFolding.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace korvel::CaseFolding {
namespace {

// The cast matters where char is signed: bytes from 0x80 up would be negative there and pass the
// comparison. Empty text counts as ASCII.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Maps only A to Z and, unlike std::tolower, does not depend on the process locale.
std::string asciiLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

}  // namespace

// ASCII text (addresses, most names) skips ICU: folding and lower-casing agree with it there.
std::string folded(std::string_view text) {
    if (isASCII(text)) return asciiLower(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return toUTF8(unicode.foldCase(U_FOLD_CASE_DEFAULT));
}

// Unlike folded(), this keeps "ß" as it is instead of turning it into "ss". The root locale keeps
// the result independent of the user's language, such as the Turkish rules for I.
std::string lowercased(std::string_view text) {
    if (isASCII(text)) return asciiLower(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return toUTF8(unicode.toLower(icu::Locale::getRoot()));
}

}  // namespace korvel::CaseFolding
