// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/LineBuffer.h"
#include "AgentKit/protocol/AgentProtocol.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

using Lines = std::vector<std::string>;

TEST(LineBuffer, SplitsLinesStripsOneCarriageReturnAndSkipsEmptyLines) {
    LineBuffer buffer(AgentProtocol::maxLineLength);
    // The first call returns "a" and "b" and drops the two empty lines. "c" has no newline yet, so
    // it waits in the buffer until the next call ends it.
    EXPECT_EQ(buffer.append("a\r\nb\n\n\nc"), (Lines{"a", "b"}));
    EXPECT_EQ(buffer.buffer(), "c");
    EXPECT_EQ(buffer.append("\n"), (Lines{"c"}));
    EXPECT_EQ(buffer.buffer(), "");

    // Only the last carriage return before the newline goes, so "x\r\r" keeps one. It goes before
    // the check for emptiness, which is why "\r\n" yields nothing. A line with a single space is
    // not empty and is kept.
    EXPECT_EQ(buffer.append("x\r\r\n\r\n \n"), (Lines{"x\r", " "}));
    EXPECT_FALSE(buffer.overflowed());
}

// One byte per call also parts the carriage return from its newline, so the buffer has to hold the
// former until the latter arrives.
TEST(LineBuffer, JoinsALineArrivingInPieces) {
    LineBuffer buffer(AgentProtocol::maxLineLength);
    std::string line = R"({"cmd":"hello","id":"1"})";
    Lines received;
    for (char c : line + "\r\n") {
        for (auto& l : buffer.append(std::string(1, c))) received.push_back(l);
    }
    EXPECT_EQ(received, Lines{line});
}

TEST(LineBuffer, OverflowsOnlyForAnUnterminatedTailBeyondTheLimit) {
    constexpr std::size_t limit = AgentProtocol::maxLineLength;
    LineBuffer buffer(limit);
    // The limit is inclusive: 65536 bytes without a newline are still held, and the next byte tips
    // the buffer over and discards the whole tail.
    EXPECT_TRUE(buffer.append(std::string(limit, 'x')).empty());
    EXPECT_FALSE(buffer.overflowed());
    EXPECT_EQ(buffer.buffer().size(), limit);

    EXPECT_TRUE(buffer.append("y").empty());
    EXPECT_TRUE(buffer.overflowed());
    EXPECT_EQ(buffer.buffer(), "");

    // The flag stays set; later lines are still split.
    EXPECT_EQ(buffer.append("next\n"), Lines{"next"});
    EXPECT_TRUE(buffer.overflowed());
}

TEST(LineBuffer, LinesCompletedInTheOverflowingCallAreStillReturned) {
    LineBuffer buffer(8);
    // The limit of 8 is applied to what is left after splitting: "123456789" has 9 bytes and is
    // dropped, while the two complete lines before it are returned.
    EXPECT_EQ(buffer.append("one\ntwo\n123456789"), (Lines{"one", "two"}));
    EXPECT_TRUE(buffer.overflowed());
    EXPECT_EQ(buffer.buffer(), "");

    // A terminated line longer than the limit is a line, not an overflow.
    LineBuffer other(8);
    EXPECT_EQ(other.append("0123456789abc\n"), Lines{"0123456789abc"});
    EXPECT_FALSE(other.overflowed());
}

}  // namespace
}  // namespace korvel
