// SPDX-License-Identifier: Apache-2.0
#include "Common/text/UnicodeText.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace korvel {
namespace {

// Checks UTF-8 decoding, encoding and repair, and the classification, trimming and splitting built
// on them. Trimming and splitting are tested twice, on raw bytes and on decoded code points. The
// byte form leaves broken bytes as they are, while decoding turns them into U+FFFD, the three
// bytes below, so expected results for the decoded form are passed through sanitized first. The
// ill-formed samples share one table with their repaired text.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Joins count replacement characters, so replaced(2) is six bytes long.
std::string replaced(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += kReplacement;
    return text;
}

// Ill-formed input, each with what decoding makes of it: one U+FFFD per maximal ill-formed
// subpart, so that no following well-formed character is swallowed.
struct IllFormed {
    std::string bytes;
    std::string sanitized;
    // Printed when a check fails, as the bytes themselves would be unreadable.
    const char* why;
};

const std::vector<IllFormed>& illFormed() {
    // A sequence that is broken off but correct so far counts as one: E2 82 before z gives one
    // U+FFFD. A byte that cannot follow its lead is counted by itself: after E0 the second byte
    // must be A0 to BF, so E0 80 AF gives three. The NUL row passes its lengths because a plain
    // literal would end at the NUL.
    static const std::vector<IllFormed> cases = {
        {"a\x80z", "a" + replaced(1) + "z", "lone continuation byte"},
        {"a\xC3", "a" + replaced(1), "truncated at the end"},
        {"\xE2\x82z", replaced(1) + "z", "truncated before an ASCII byte"},
        {"\xC0\xA0", replaced(2), "overlong space"},
        {"\xE0\x80\xAF", replaced(3), "overlong slash"},
        {"\xED\xA0\x80", replaced(3), "surrogate D800"},
        {"\xF4\x90\x80\x80", replaced(4), "beyond U+10FFFF"},
        {"\xFF\xFE", replaced(2), "bytes that never occur"},
        {std::string("a\0b\xC3", 4), std::string("a\0b", 3) + replaced(1), "NUL is kept"},
    };
    return cases;
}

TEST(UnicodeText, IllFormedSequencesBecomeReplacementCharacters) {
    for (const auto& c : illFormed()) {
        EXPECT_FALSE(UnicodeText::isValid(c.bytes)) << c.why;
        EXPECT_EQ(UnicodeText::sanitized(c.bytes), c.sanitized) << c.why;
        // U+FFFD is itself well-formed, so repaired text has to pass the check that the input
        // failed.
        EXPECT_TRUE(UnicodeText::isValid(UnicodeText::sanitized(c.bytes))) << c.why;
        // Decoding and encoding again has to agree with sanitized, so the two routes cannot drift
        // apart.
        EXPECT_EQ(UnicodeText::encode(UnicodeText::decode(c.bytes)), c.sanitized) << c.why;
    }
}

TEST(UnicodeText, WellFormedTextSurvivesUnchanged) {
    // F4 8F BF BF is U+10FFFF, the last code point and the neighbour of the refused F4 90 80 80.
    // The length 10 covers the text on both sides of the NUL.
    const std::string texts[] = {
        "",
        "ascii",
        "Grüße",
        "\xE2\x82\xAC 10",
        "\xF0\x9F\x98\x80",
        "\xF4\x8F\xBF\xBF",
        std::string("nul\0inside", 10),
    };
    for (const auto& text : texts) {
        EXPECT_TRUE(UnicodeText::isValid(text)) << text;
        EXPECT_EQ(UnicodeText::sanitized(text), text);
        EXPECT_EQ(UnicodeText::encode(UnicodeText::decode(text)), text);
    }
    // Seven bytes become three code points, of one, two and four bytes.
    EXPECT_EQ(UnicodeText::decode("a\xC3\xBC\xF0\x9F\x98\x80"), U"a\u00FC\U0001F600");
}

TEST(UnicodeText, EncodingReplacesWhatIsNoScalarValue) {
    // Built from numbers because a literal may not name a surrogate or a value beyond U+10FFFF.
    // Each becomes one U+FFFD here, while the three bytes of a surrogate in UTF-8 become three.
    const std::u32string text{U'a', char32_t{0xD800}, char32_t{0x110000}, U'z'};
    EXPECT_EQ(UnicodeText::encode(text), "a" + replaced(2) + "z");
}

TEST(UnicodeText, ClassifiesByUnicodeProperties) {
    struct Case {
        char32_t c;
        bool whitespace, blank, letter, numeric;
    };
    // A blank is white space that does not end a line: the tab and the no-break space are, NEL and
    // the line separator are not. Numeric is wider than the digits, as ½ shows. U+FFFD belongs to
    // no class, so a repaired byte neither separates words nor passes as a letter.
    const Case cases[] = {
        {U' ', true, true, false, false},
        {U'\t', true, true, false, false},
        {U'\n', true, false, false, false},
        {U'\r', true, false, false, false},
        {0x85, true, false, false, false},     // NEL
        {0xA0, true, true, false, false},      // no-break space
        {0x2009, true, true, false, false},    // thin space
        {0x3000, true, true, false, false},    // ideographic space
        {0x2028, true, false, false, false},   // line separator
        {0x200B, false, false, false, false},  // zero width space is no white space
        {U'x', false, false, true, false},
        {0x00DF, false, false, true, false},  // ß
        {0x4E2D, false, false, true, false},  // 中
        {U'7', false, false, false, true},
        {0x0663, false, false, false, true},  // ARABIC-INDIC DIGIT THREE
        {0x00BD, false, false, false, true},  // ½
        {U'-', false, false, false, false},
        {0xFFFD, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(UnicodeText::isWhitespace(c.c), c.whitespace);
        EXPECT_EQ(UnicodeText::isBlank(c.c), c.blank);
        EXPECT_EQ(UnicodeText::isLetter(c.c), c.letter);
        EXPECT_EQ(UnicodeText::isNumeric(c.c), c.numeric);
    }
}

TEST(UnicodeText, TrimsWhitespaceOrBlanksAtBothEnds) {
    struct Case {
        std::string text, whitespaceTrimmed, blanksTrimmed;
    };
    // The rows with line ends tell the two functions apart. The overlong spaces must stay because
    // they are ill-formed bytes and not spaces, even though a careless decoder would read them as
    // U+0020.
    const Case cases[] = {
        {"", "", ""},
        {" \t ", "", ""},
        {"  a b  ", "a b", "a b"},
        {"\na\r\n", "a", "\na\r\n"},                              // line ends are no blanks
        {"\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF", "x", "x"},          // NBSP, ideographic, NNBSP
        {"\xC2\x85x\xE2\x80\xA8", "x", "\xC2\x85x\xE2\x80\xA8"},  // NEL, line separator
        {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},  // overlong spaces stay
        {" \xC3 ", "\xC3", "\xC3"},                                       // as does a broken byte
        {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // zero width space
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::trimWhitespace(c.text), c.whitespaceTrimmed) << c.text;
        EXPECT_EQ(UnicodeText::trimBlanks(c.text), c.blanksTrimmed) << c.text;
        // Kept in a variable because the view passed on below points into it.
        auto decoded = UnicodeText::decode(c.text);
        // The broken byte in " \xC3 " stays C3 in the byte form but is U+FFFD here, hence the
        // comparison with the sanitized text.
        EXPECT_EQ(UnicodeText::encode(UnicodeText::trimWhitespace(std::u32string_view(decoded))),
                  UnicodeText::sanitized(c.whitespaceTrimmed))
            << c.text;
    }
}

TEST(UnicodeText, SplitsAtRunsOfWhitespace) {
    using Pieces = std::vector<std::string>;
    struct Case {
        std::string text;
        Pieces pieces;
    };
    // White space at the ends gives no empty pieces, and text made only of it gives none at all.
    // Some literals are written in two parts because a hex escape takes every hex digit that
    // follows: \xA9 directly before b would be read as one number.
    const Case cases[] = {
        {"", {}},
        {" \n\t ", {}},
        {"a", {"a"}},
        {"  a  b\n\nc ", {"a", "b", "c"}},
        {"1.2.3.4\xC2\xA0\xE3\x80\x80"
         "255.0.0.0",
         {"1.2.3.4", "255.0.0.0"}},
        {"a\xE2\x80\xA9"
         "b",
         {"a", "b"}},  // paragraph separator
        {"a\xC0\xA0"
         "b",
         {"a\xC0\xA0"
          "b"}},  // an overlong space separates nothing
        {"\xC3 \xC3", {"\xC3", "\xC3"}},
    };
    for (const auto& c : cases) {
        Pieces pieces;
        for (auto piece : UnicodeText::splitAtWhitespace(c.text)) pieces.emplace_back(piece);
        EXPECT_EQ(pieces, c.pieces) << c.text;

        Pieces decodedPieces;
        auto decoded = UnicodeText::decode(c.text);
        for (auto piece : UnicodeText::splitAtWhitespace(std::u32string_view(decoded))) {
            decodedPieces.push_back(UnicodeText::encode(piece));
        }
        // Differs from the pieces above only where they hold ill-formed bytes; the places of the
        // cuts have to be the same in both forms.
        Pieces expected;
        for (const auto& piece : c.pieces) expected.push_back(UnicodeText::sanitized(piece));
        EXPECT_EQ(decodedPieces, expected) << c.text;
    }
}

TEST(UnicodeText, AcceptsOnlyLettersNumericsAndListedASCII) {
    struct Case {
        std::string text;
        // Lists single characters, not a sequence: ".-" allows both, and with "." alone the hyphen
        // in host-1 is refused.
        std::string_view extra;
        bool accepted;
    };
    // Empty text is accepted, so a caller that needs a name has to check for that itself. The last
    // row is U+00B7, encoded as C2 B7: neither its value nor its last byte may match the B7 in
    // extra.
    const Case cases[] = {
        {"", "", true},
        {"eth0", "", true},
        {"Ünïcödé\xD9\xA3", "", true},
        {"host-1.example", ".-", true},
        {"host-1.example", ".", false},
        {"a b", "", false},
        {"a\xC3", "", false},  // ill-formed
        {"a\xC0\xAE"
         "b",
         ".", false},                 // an overlong "." is not a listed "."
        {"\xC2\xB7", "\xB7", false},  // extra lists ASCII only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnicodeText::isLettersNumericsOr(c.text, c.extra), c.accepted) << c.text;
    }
}

}  // namespace
}  // namespace korvel
