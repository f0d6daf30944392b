// SPDX-License-Identifier: Apache-2.0
#include "platform/system/ChildProcess.h"

#include "platform/runtime/Runtime.h"
#include "support/Processes.h"
#include "support/SharedRuntime.h"
#include "support/TempDir.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <sys/socket.h>

#include <fstream>
#include <sstream>

using namespace korvel::platform;
using namespace korvel::test;

namespace {

// Runs short shell scripts and small programs as child processes and checks their pipes, exit
// reports, descriptors and cleanup. The tests start a child through startShell or
// ChildProcess::start on the shared runtime's executor, drain its output with readAll and collect
// its end with waitForExit. Both helpers poll, because a read or a reap() that has nothing to
// deliver returns at once. startShell records a failure and returns null when the start fails, so
// callers assert on the pointer before they use it.
std::unique_ptr<ChildProcess> startShell(const std::string& script) {
    auto started =
        ChildProcess::start(korvel::test::sharedRuntime().executor(), "/bin/sh", {"-c", script});
    if (!started) {
        ADD_FAILURE() << "/bin/sh: " << started.error().message();
        return nullptr;
    }
    return std::move(started).value();
}

// Polls reap() until it yields a value; the assignment inside the condition keeps that value for
// the return. If waitUntil gives up first the result is empty, so a comparison with an expected
// Exit fails.
std::optional<ChildProcess::Exit> waitForExit(ChildProcess& child) {
    std::optional<ChildProcess::Exit> exit;
    waitUntil([&] { return (exit = child.reap()).has_value(); });
    return exit;
}

std::string readAll(asio::posix::stream_descriptor& pipe) {
    std::string text;
    char buffer[256];
    // would_block only means that no data is there yet, so polling goes on. Another error,
    // normally end of file once the writers have closed, ends it.
    waitUntil([&] {
        std::error_code error;
        std::size_t n = pipe.read_some(asio::buffer(buffer), error);
        // n is 0 when read_some fails, so appending before the error check adds nothing in that
        // case.
        text.append(buffer, n);
        return error && error != asio::error::would_block;
    });
    return text;
}

TEST(ChildProcess, SeparatesItsOutputStreamsAndReportsHowItEnded) {
    auto child = startShell("echo out; echo err >&2; exit 7");
    ASSERT_TRUE(child);
    EXPECT_EQ(readAll(child->standardOutput()), "out\n");
    EXPECT_EQ(readAll(child->standardError()), "err\n");
    EXPECT_EQ(waitForExit(*child), (ChildProcess::Exit{7, std::nullopt}));
    EXPECT_FALSE(processExists(child->pid())) << "reaped";

    // $$ is the shell's own pid, so the shell dies by the signal and has no exit code to report.
    auto killed = startShell("kill -TERM $$");
    ASSERT_TRUE(killed);
    auto exit = waitForExit(*killed);
    EXPECT_EQ(exit, (ChildProcess::Exit{std::nullopt, SIGTERM}));
    // Without an exit code, status() gives the signal number.
    EXPECT_EQ(exit->status(), SIGTERM);
}

TEST(ChildProcess, ReadsItsOwnStandardInputAndAnEarlyExitCostsTheOwnerNoSignal) {
    auto started =
        ChildProcess::start(korvel::test::sharedRuntime().executor(), "/bin/sh",
                            {"-c", "read line; echo \"got $line\""}, ChildProcess::Input::pipe);
    ASSERT_TRUE(started) << started.error().message();
    auto child = std::move(started).value();
    ASSERT_TRUE(child->standardInput().is_open());
    // The newline completes the shell's read; without it, read would wait for the end of the
    // input.
    const std::string line = "{\"change\":\"joined\"}\n";
    // send() works on sockets only, so the input end has to be one. MSG_NOSIGNAL turns a SIGPIPE
    // into an EPIPE error.
    ASSERT_EQ(
        ::send(child->standardInput().native_handle(), line.data(), line.size(), MSG_NOSIGNAL),
        static_cast<ssize_t>(line.size()));
    child->standardInput().close();
    EXPECT_EQ(readAll(child->standardOutput()), "got {\"change\":\"joined\"}\n");
    EXPECT_EQ(waitForExit(*child), (ChildProcess::Exit{0, std::nullopt}));

    // A child that never reads: writing after its exit fails with EPIPE, and this process lives.
    auto startedDeaf = ChildProcess::start(korvel::test::sharedRuntime().executor(), "/bin/true",
                                           {}, ChildProcess::Input::pipe);
    ASSERT_TRUE(startedDeaf) << startedDeaf.error().message();
    auto deaf = std::move(startedDeaf).value();
    // Waiting for the exit first makes sure that the child's end of its input is closed before the
    // send.
    EXPECT_EQ(waitForExit(*deaf), (ChildProcess::Exit{0, std::nullopt}));
    std::string big(256 * 1024, 'x');
    EXPECT_LT(::send(deaf->standardInput().native_handle(), big.data(), big.size(),
                     MSG_NOSIGNAL | MSG_DONTWAIT),
              0);
    EXPECT_EQ(errno, EPIPE);

    // Without the option standard input is inherited, and there is nothing to write to.
    auto inheriting = startShell("exit 0");
    ASSERT_TRUE(inheriting);
    EXPECT_FALSE(inheriting->standardInput().is_open());
    EXPECT_EQ(waitForExit(*inheriting), (ChildProcess::Exit{0, std::nullopt}));
}

TEST(ChildProcess, InheritsNoDescriptorBeyondItsStandardStreams) {
    // Like the sockets Asio opens: not close-on-exec.
    int leaky = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaky, 3);
    auto child = startShell("ls /proc/$$/fd");
    ASSERT_TRUE(child);
    auto listed = readAll(child->standardOutput());
    ::close(leaky);
    EXPECT_EQ(waitForExit(*child), (ChildProcess::Exit{0, std::nullopt}));
    std::istringstream in(listed);
    std::vector<int> fds;
    // Extraction stops at the end of the listing or at the first word that isn't a number.
    for (int fd; in >> fd;) fds.push_back(fd);
    EXPECT_EQ(fds, (std::vector<int>{0, 1, 2})) << listed;
}

TEST(ChildProcess, AnOwnerDroppedEarlyLeavesNoProcessBehind) {
    // exec replaces the shell, so the pid held by ChildProcess is that of sleep itself and no
    // grandchild is left over.
    auto child = startShell("exec sleep 60");
    ASSERT_TRUE(child);
    pid_t pid = child->pid();
    EXPECT_FALSE(child->reap()) << "still running";
    child.reset();
    EXPECT_FALSE(processExists(pid)) << "killed and reaped by the destructor";
}

TEST(ChildProcess, SignalsReachTheChildUntilItIsReaped) {
    auto child = startShell("exec sleep 60");
    ASSERT_TRUE(child);
    child->signal(SIGTERM);
    EXPECT_EQ(waitForExit(*child)->signal, SIGTERM);
    child->signal(SIGTERM);  // after reaping: does nothing, hits no recycled pid
}

TEST(ChildProcess, StartFailuresCarryTheSystemError) {
    TempDir dir;
    auto plain = (dir.path() / "plain").string();
    // The file exists, but mode 0644 has no execute bit, so running it is refused even for root.
    std::ofstream(plain) << "#!/bin/sh\n";
    ::chmod(plain.c_str(), 0644);
    struct Case {
        std::string program;
        std::errc expected;
    };
    for (const auto& c :
         {Case{(dir.path() / "missing").string(), std::errc::no_such_file_or_directory},
          Case{plain, std::errc::permission_denied}}) {
        // Taken anew for each case: an equal count after the failed start shows that no additional
        // child stays behind.
        const auto children = childProcesses().size();
        auto started = ChildProcess::start(korvel::test::sharedRuntime().executor(), c.program, {});
        ASSERT_FALSE(started) << c.program;
        EXPECT_EQ(started.error(), c.expected) << c.program << ": " << started.error().message();
        EXPECT_EQ(childProcesses().size(), children);
    }
}

}  // namespace
