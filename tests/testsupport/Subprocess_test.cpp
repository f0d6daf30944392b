// SPDX-License-Identifier: Apache-2.0
// The child-process helper that every test and benchmark with a peer relies on: a fault here
// makes tests hang, leak processes or pass on the wrong exit status.
#include "support/Subprocess.h"
#include "support/Processes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <fstream>

namespace korvel::test {
namespace {

using namespace std::chrono_literals;

// Checks the child-process helper against real programs: first runProgram(), which runs a program
// to its end, then Subprocess objects that a test talks to and stops. The cases cover exit codes,
// captured output, deadlines, pipes and signals. Several end by checking that this process has no
// children left, so a child that was killed but not reaped fails the test as well.
TEST(Subprocess, RunProgramReportsHowTheProgramEnded) {
    struct Case {
        std::vector<std::string> argv;
        int exitCode;
        const char* output;
    };
    // By default both output streams are captured together. A signal is reported as the shell
    // does, so SIGTERM (15) gives 143, and -1 stands for a program that never ran.
    const Case cases[] = {
        {{"sh", "-c", "echo out; echo err >&2; exit 3"}, 3, "out\nerr\n"},
        {{"sh", "-c", "kill -TERM $$"}, 128 + SIGTERM, ""},
        {{"korvel-no-such-program"}, -1, "korvel-no-such-program is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        auto result = runProgram(c.argv);
        EXPECT_EQ(result.exitCode, c.exitCode);
        EXPECT_EQ(result.output, c.output);
    }
}

TEST(Subprocess, RunProgramCountsTheChildsCPUTime) {
    auto result = runProgram({"sh", "-c", "i=0; while [ $i -lt 100000 ]; do i=$((i+1)); done"});
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // Seconds and microseconds are joined into one number: 0 s and 50000 us give 50000. The loop
    // only has to be long enough for the count not to be zero.
    EXPECT_GT(result.usage.ru_utime.tv_sec * 1000000 + result.usage.ru_utime.tv_usec, 0);
}

TEST(Subprocess, RunProgramKillsAProgramThatOverrunsItsDeadline) {
    auto start = std::chrono::steady_clock::now();
    auto result = runProgram({"sleep", "30"}, {}, 200ms);
    EXPECT_EQ(result.exitCode, -1);
    EXPECT_NE(result.output.find("killed after 200 ms"), std::string::npos) << result.output;
    // The limit is far above the 200 ms deadline, to allow for a slow machine, and far below the
    // 30 seconds that sleep would take.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_TRUE(childProcesses().empty());
}

TEST(Subprocess, AProgramThatCannotBeExecutedIsReportedWithTheReason) {
    TempDir directory;
    auto path = (directory.path() / "not-a-program").string();
    // The content is neither a complete ELF file nor a script with a "#!" line, so exec fails with
    // ENOEXEC, "Exec format error".
    std::ofstream(path) << "\x7f"
                           "garbage";
    ::chmod(path.c_str(), 0755);
    try {
        Subprocess process({path});
        FAIL() << "started " << path;
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("cannot execute " + path + ": Exec format error"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(childProcesses().empty());
}

TEST(Subprocess, TalksToAChildLineByLine) {
    Subprocess cat({"cat"}, {.input = true});
    // Both lines go out in one write, so the first readLine() must keep the second line for the
    // next call.
    ASSERT_TRUE(cat.write("first\nsecond\n"));
    EXPECT_EQ(cat.readLine(10s), "first");
    EXPECT_EQ(cat.readLine(10s), "second");
    // cat ends only at the end of its input, so waiting for its exit before this would not finish.
    cat.closeInput();
    EXPECT_EQ(cat.waitForExit(), 0);
    // Lines already taken by readLine() are still part of output().
    EXPECT_EQ(cat.output(), "first\nsecond\n");
    EXPECT_FALSE(cat.write("late\n"));
}

TEST(Subprocess, WaitingForExitKeepsAChattyChildFromBlockingOnItsPipe) {
    // Far more than a pipe holds: without reading meanwhile, the child would never exit.
    Subprocess chatty({"head", "-c", "1000000", "/dev/zero"});
    // A Linux pipe holds 65536 bytes by default, so waitForExit() has to drain about fifteen times
    // that.
    EXPECT_EQ(chatty.waitForExit(), 0);
    EXPECT_EQ(chatty.output().size(), 1000000u);
}

TEST(Subprocess, StopKillsAChildThatIgnoresTheTerminateSignal) {
    // An ignored signal stays ignored across exec, so sleep ignores SIGTERM too. "ready" is
    // printed after the trap is set, so stop() cannot come too early.
    Subprocess stubborn({"sh", "-c", "trap '' TERM; echo ready; exec sleep 30"},
                        {.stopGrace = 300ms});
    ASSERT_TRUE(stubborn.waitForOutput("ready"));
    auto start = std::chrono::steady_clock::now();
    stubborn.stop();
    EXPECT_TRUE(stubborn.hasExited());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    // The exit status is kept after stop(), so a wait of zero is enough; SIGKILL (9) gives 137,
    // which shows that the terminate signal did not end the child.
    EXPECT_EQ(stubborn.waitForExit(0ms), 128 + SIGKILL);
    EXPECT_TRUE(childProcesses().empty());
}

}  // namespace
}  // namespace korvel::test
