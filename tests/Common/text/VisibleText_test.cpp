// SPDX-License-Identifier: Apache-2.0
#include "Common/text/VisibleText.h"

#include "Common/text/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvel {
namespace {

// Runs UnicodeText::visible over a shared table of byte strings and checks it in two ways. One
// test compares each result with the exact text expected; the other checks properties of the
// result alone. Both draw on cases(), so a new row is tested twice, and the second test adds
// inputs of its own.
struct Case {
    // Held as std::string, not as a C string, because one row contains a NUL and has to give its
    // length.
    std::string bytes;
    std::string shown;
    const char* why;
};

// Hostile names as they come from the network, and how they are shown.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"Werkstatt-PC", "Werkstatt-PC", "plain ASCII stays"},
        {"Büro – Mäx’ Rechner 🖥", "Büro – Mäx’ Rechner 🖥",
         "letters and symbols of any script stay"},
        {"\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d", "\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d",
         "right-to-left letters stay"},
        {"evil\x1b]0;pwned\x07\x1b[2J\x1b[31mRED\r\nAgent:    fake",
         "evil\\x1b]0;pwned\\x07\\x1b[2J\\x1b[31mRED\\x0d\\x0aAgent:    fake",
         "title, clear screen, colour and a forged line"},
        {std::string("a\0b", 3), "a\\x00b", "NUL"},
        {"tab\there", "tab\\x09here", "tab"},
        {"del\x7f", "del\\x7f", "DEL"},
        {"\xc2\x9b"
         "2J",
         "\\u009b2J", "C1 CSI as a character"},
        {"\xc2\x85next", "\\u0085next", "C1 next line"},
        {"\xc2\xa0x", "\xc2\xa0x", "no-break space is a character, not a control"},
        {"invoice\xe2\x80\xaegpj.exe", "invoice\\u202egpj.exe", "right-to-left override"},
        {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad", "\\u202a\\u202b\\u202c\\u202d",
         "embeddings and the left-to-right override"},
        {"\xe2\x81\xa6x\xe2\x81\xa7y\xe2\x81\xa8z\xe2\x81\xa9", "\\u2066x\\u2067y\\u2068z\\u2069",
         "isolates"},
        {"a\xe2\x80\xa8"
         "b\xe2\x80\xa9",
         "a\\u2028b\\u2029", "line and paragraph separators"},
        {"\x9b"
         "2J",
         "\\x9b2J", "a lone C1 byte, ill-formed UTF-8"},
        {"ok\xc3", "ok\\xc3", "truncated sequence at the end"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "surrogate"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "beyond U+10FFFF"},
        {"C:\\x1b", "C:\\\\x1b", "a literal backslash cannot pose as an escape"},
        {"", "", "empty"},
    };
    return table;
}

TEST(VisibleText, ShowsEverySteeringCharacterAsAnEscape) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(UnicodeText::visible(c.bytes), c.shown);
    }
}

// Whatever comes in, what goes out is valid UTF-8 with no control character and no
// direction override: safe for a terminal line.
TEST(VisibleText, ResultIsAlwaysSafeOnOneLine) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    // In ascending order no lead byte is followed by a continuation byte, so everyByte holds no
    // well-formed multi-byte character. The second string supplies some: U+202E, U+2066, U+0080
    // and U+009F.
    std::vector<std::string> inputs = {everyByte, "\xe2\x80\xae\xe2\x81\xa6\xc2\x80\xc2\x9f"};
    for (const auto& c : cases()) inputs.push_back(c.bytes);
    for (const auto& input : inputs) {
        auto shown = UnicodeText::visible(input);
        ASSERT_TRUE(UnicodeText::isValid(shown));
        for (char32_t c : UnicodeText::decode(shown)) {
            // The range ends at 0x9F because U+00A0 has to stay.
            EXPECT_FALSE(c < 0x20 || (c >= 0x7F && c <= 0x9F)) << static_cast<unsigned>(c);
            EXPECT_FALSE((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) ||
                         c == 0x2028 || c == 0x2029)
                << static_cast<unsigned>(c);
        }
    }
}

}  // namespace
}  // namespace korvel
