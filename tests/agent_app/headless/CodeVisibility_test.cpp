// SPDX-License-Identifier: Apache-2.0
#include "agent_app/headless/HeadlessReporter.h"

#include "support/FileDescriptor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace korvel {
namespace {

// The code is printed on a terminal only, and never into systemd's journal.
TEST(CodeVisibility, ShownOnlyOnATerminalOutsideTheJournal) {
    // A test run started by systemd may inherit this variable, which would turn the terminal's
    // expected result below into hidden.
    test::ScopedEnv noJournal("JOURNAL_STREAM", std::nullopt);
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    test::FileDescriptor reading(pipeEnds[0]), writing(pipeEnds[1]);
    EXPECT_EQ(codeVisibilityFor(writing.get()), CodeVisibility::hidden);

    test::TempDir directory;
    test::FileDescriptor file(
        ::open((directory.path() / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(codeVisibilityFor(file.get()), CodeVisibility::hidden);

    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    test::FileDescriptor terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(terminal.valid());
    // Access and lock have to be settled before the secondary side is opened; on Linux that open
    // fails while the pair is still locked.
    ASSERT_EQ(::grantpt(terminal.get()), 0);
    ASSERT_EQ(::unlockpt(terminal.get()), 0);
    test::FileDescriptor secondary(
        ::open(::ptsname(terminal.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(secondary.valid());
    EXPECT_EQ(codeVisibilityFor(secondary.get()), CodeVisibility::shown);

    // The descriptor is the one just reported as shown, so the variable alone makes the difference
    // here.
    test::ScopedEnv journal("JOURNAL_STREAM", "8:12345");
    EXPECT_EQ(codeVisibilityFor(secondary.get()), CodeVisibility::hidden);
}

}  // namespace
}  // namespace korvel
