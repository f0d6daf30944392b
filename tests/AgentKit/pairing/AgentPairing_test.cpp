// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/pairing/AgentPairing.h"
#include "support/Subprocess.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>

#include <set>

namespace korvel {
namespace {

// PBKDF2 by Python's hashlib, as an implementation independent of ours.
std::string pythonKeyHex(const std::string& password) {
    // The password, salt and count travel as program arguments, not inside the Python source, so
    // none of them needs quoting. The final 32 asks for a key of 32 bytes, printed as 64 hex
    // digits plus the line end stripped below.
    auto output = test::runProgramOrThrow(
        {"python3", "-c",
         "import hashlib,sys; print(hashlib.pbkdf2_hmac('sha256', sys.argv[1].encode(), "
         "sys.argv[2].encode(), int(sys.argv[3]), 32).hex())",
         password, std::string(AgentPairing::salt), std::to_string(AgentPairing::keyIterations)});
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Four alphabet characters, "-", four, "-", four.
bool isDisplayForm(const std::string& code) {
    if (code.size() != 14) return false;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Twelve characters and two dashes make 14. The second dash sits at 9 because the first
        // group, its dash and the second group take 4 + 1 + 4 places.
        bool dash = i == 4 || i == 9;
        if (dash ? code[i] != '-'
                 : AgentPairing::alphabet.find(code[i]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

TEST(AgentPairing, Constants) {
    EXPECT_EQ(AgentPairing::alphabet, "0123456789ABCDEFGHJKMNPQRSTVWXYZ");
    // A set drops duplicates, so 32 members prove that no character occurs twice.
    EXPECT_EQ(std::set<char>(AgentPairing::alphabet.begin(), AgentPairing::alphabet.end()).size(),
              32u);
    EXPECT_EQ(AgentPairing::codeLength, 12u);
    EXPECT_EQ(AgentPairing::identity, "tatrqn-jvafe");
    EXPECT_EQ(AgentPairing::salt.size(), 15u);
}

TEST(AgentPairing, NormalizeAcceptsTheWaysACodeIsTyped) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Letters that look like digits are mapped, not refused: "oil0" becomes "0110". The ß row has
    // 11 characters and is still accepted, since the length counts after upper-casing, when ß has
    // become two.
    const std::vector<Case> cases = {
        {"AB12-CD34-EF56", "AB12CD34EF56"},
        {"ab12-cd34-ef56", "AB12CD34EF56"},
        {"ab12 cd34 ef56", "AB12CD34EF56"},
        {"ab12_cd34_ef56", "AB12CD34EF56"},
        {"  -a-b-1_2 c d 3 4 e f 5 6- ", "AB12CD34EF56"},
        {"oil0-OIL1-abcd", "01100111ABCD"},
        {"ßb12cd34ef5", "SSB12CD34EF5"},   // full upper-casing: ß is SS
        {"ﬀ12cd34ef56", "FF12CD34EF56"},   // the ligature ff
        {"ıb12cd34ef56", "1B12CD34EF56"},  // dotless i upper-cases to I, read as 1
    };
    for (const auto& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(AgentPairing::normalize(input), expected);
    }
}

TEST(AgentPairing, NormalizeRejectsWhatIsNotACode) {
    // A space separates groups, but a tab or line feed does not. U is a letter outside the
    // alphabet, and the rows with 11 and 13 characters miss the length on either side.
    for (std::string input : {
             "",
             "AB12-CD34-EF5U",
             "AB12\tCD34EF56",
             "AB12CD34EF56\n",
             "AB12.CD34.EF56",
             "AB12CD34EF5",
             "AB12CD34EF567",
             "ÄB12CD34EF56",
             "ｖB12CD34EF56",  // fullwidth v upper-cases to fullwidth V
             "AB12CD34EF5\xff",
         }) {
        SCOPED_TRACE(input);
        EXPECT_EQ(AgentPairing::normalize(input), std::nullopt);
    }
}

TEST(AgentPairing, FormatGroupsByFour) {
    EXPECT_EQ(AgentPairing::format("AB12CD34EF56"), "AB12-CD34-EF56");
    EXPECT_EQ(AgentPairing::format("ABCDE"), "ABCD-E");
    EXPECT_EQ(AgentPairing::format("ABCD"), "ABCD");
    EXPECT_EQ(AgentPairing::format(""), "");
    // Groups count characters, not bytes: these four letters take eight bytes in UTF-8, and a
    // split by bytes would put the dash after the second.
    EXPECT_EQ(AgentPairing::format("ÄÖÜßABCD"), "ÄÖÜß-ABCD");
}

TEST(AgentPairing, GeneratedCodesHaveTheDisplayFormAndUseTheWholeAlphabet) {
    std::set<std::string> codes;
    std::set<char> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string code = AgentPairing::generate();
        ASSERT_TRUE(isDisplayForm(code)) << code;
        // Offsets 0, 5 and 10 step over the dashes at 4 and 9, which isDisplayForm has just
        // confirmed.
        std::string plain = code.substr(0, 4) + code.substr(5, 4) + code.substr(10, 4);
        ASSERT_EQ(AgentPairing::normalize(code), plain);
        codes.insert(code);
        seen.insert(plain.begin(), plain.end());
    }
    // 1000 codes form 499,500 pairs among 32^12 = 2^60 possible values, so a repeat points to a
    // broken generator rather than to chance.
    EXPECT_EQ(codes.size(), 1000u);
    EXPECT_EQ(seen.size(), 32u) << "12000 random characters miss no letter of 32";
}

TEST(AgentPairing, KeyDependsOnlyOnTheNormalisedCode) {
    auto key = AgentPairing::key("AB12-CD34-EF56");
    // Without this check the equalities below would also hold between two empty results.
    ASSERT_TRUE(key);
    EXPECT_EQ(AgentPairing::key("ab12cd34ef56"), key);
    EXPECT_EQ(AgentPairing::key("ab12 cd34 ef56"), key);
    EXPECT_NE(AgentPairing::key("AB12-CD34-EF57"), key);
    EXPECT_EQ(AgentPairing::key("AB12CD34EF567"), std::nullopt);
    EXPECT_EQ(AgentPairing::key(""), std::nullopt);
}

TEST(AgentPairing, KeyMatchesAnIndependentPBKDF2) {
    auto key = AgentPairing::key("ab12-cd34-ef56");
    ASSERT_TRUE(key);
    // Our side gets the lower-case code with dashes and Python the bare upper-case one, so equal
    // keys also show that the normalised text is what gets hashed.
    EXPECT_EQ(test::hexText({key->begin(), key->end()}), pythonKeyHex("AB12CD34EF56"));
}

}  // namespace
}  // namespace korvel
