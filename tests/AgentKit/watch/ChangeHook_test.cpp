// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/ChangeHook.h"

#include "support/SharedRuntime.h"
#include "support/TempDir.h"
#include "support/Wait.h"
#include "support/fakes/ScanFixtures.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using korvel::ChangeHook;
using korvel::WatchChange;
using korvel::test::ip;

// A file that does not exist yet reads as an empty string, so the tests can poll a log before the
// hook has written to it.
std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A script that runs as the hook: `body` in sh.
std::filesystem::path script(const korvel::test::TempDir& dir, const std::string& name,
                             const std::string& body) {
    auto path = dir.path() / name;
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file. Linux refuses to execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path;
}

// Sets neither MAC nor name, so the JSON of such a change has just the keys change, ip and
// network.
WatchChange joined(const std::string& address) {
    return {.kind = WatchChange::Kind::joined, .network = "198.18.40.0/24", .ip = ip(address)};
}

// Collects the problem texts of a hook. The lock lets the handler append on one thread while the
// test polls on another.
struct Problems {
    std::mutex lock;
    std::vector<std::string> texts;
    // The handler keeps a pointer to this object, which must therefore outlive the hook. The tests
    // declare it before the hook, so it is destroyed later.
    ChangeHook::ProblemHandler handler() {
        return [this](const std::string& text) {
            std::lock_guard guard(lock);
            texts.push_back(text);
        };
    }
    // Returns a copy made under the lock, so the caller can compare it while further texts arrive.
    std::vector<std::string> taken() {
        std::lock_guard guard(lock);
        return texts;
    }
};

TEST(ChangeHook, FindsTheProgramWithoutAShellAndRefusesWhatItCannotRun) {
    korvel::test::TempDir dir;
    auto tool = script(dir, "tool", "exit 0");
    struct Case {
        std::string line;
        std::optional<ChangeHook::Command> command;
    };
    // Words are split at spaces and tabs and nothing else is interpreted: $HOME stays as it is,
    // and 'notify me' becomes the two arguments "'notify" and "me'". An empty line, a missing
    // program and a directory are refused.
    const Case cases[] = {
        {tool.string() + "  --flag\t$HOME",
         ChangeHook::Command{tool.string(), {"--flag", "$HOME"}}},
        {"sh -c 'notify me'", ChangeHook::Command{"/usr/bin/sh", {"-c", "'notify", "me'"}}},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"no-such-program-here", std::nullopt},
        {(dir.path() / "missing").string(), std::nullopt},
        {dir.path().string(), std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.line);
        auto parsed = ChangeHook::parse(test.line);
        // Must be an ASSERT: the branches below read test.command whenever parsing succeeded,
        // which is valid only if both sides agree.
        ASSERT_EQ(parsed.hasValue(), test.command.has_value());
        if (parsed && test.command->program.starts_with("/usr/bin/")) {
            // Found in PATH: wherever this system keeps sh.
            EXPECT_TRUE(parsed->program.ends_with("/sh")) << parsed->program;
            EXPECT_EQ(parsed->arguments, test.command->arguments);
        } else if (parsed) {
            EXPECT_EQ(*parsed, *test.command);
        }
    }
}

TEST(ChangeHook, HandsEachChangeToTheCommandAsOneJSONLineInOrder) {
    korvel::test::TempDir dir;
    auto log = dir.path() / "changes";
    // Each run appends its standard input to the log, so the file shows the order of the runs as
    // well as what each one was given.
    auto command = ChangeHook::parse(script(dir, "hook", "cat >> " + log.string()).string());
    ASSERT_TRUE(command.hasValue());
    Problems problems;
    auto hook = ChangeHook::create(korvel::test::sharedRuntime(), *command,
                                   ChangeHook::defaultTimeout, problems.handler());
    // Posted without waiting in between, so the order in the log has to come from the hook.
    for (const char* address : {"198.18.40.11", "198.18.40.12", "198.18.40.13"}) {
        hook->post(joined(address));
    }
    std::string expected;
    for (const char* last : {"11", "12", "13"}) {
        expected += std::string(R"({"change":"joined","ip":"198.18.40.)") + last +
                    R"(","network":"198.18.40.0/24"})" + "\n";
    }
    // Compares the complete text, so a missing line, a repeated one or a swapped pair keeps the
    // condition false until the wait gives up.
    EXPECT_TRUE(korvel::test::waitUntil([&] { return contents(log) == expected; }))
        << contents(log);
    EXPECT_TRUE(problems.taken().empty());
}

TEST(ChangeHook, KillsACommandThatOverrunsItsTimeAndGoesOnWithTheNextChange) {
    korvel::test::TempDir dir;
    auto log = dir.path() / "changes";
    // The first change hangs the command; the others are written.
    auto body = "read line; case \"$line\" in *.11*) exec sleep 60;; esac; echo \"$line\" >> " +
                log.string();
    // With exec the shell turns into sleep, so the process that hangs is the started command
    // itself and not a child of it.
    auto command = ChangeHook::parse(script(dir, "hook", body).string());
    ASSERT_TRUE(command.hasValue());
    Problems problems;
    auto hook = ChangeHook::create(korvel::test::sharedRuntime(), *command,
                                   std::chrono::milliseconds(300), problems.handler());
    hook->post(joined("198.18.40.11"));
    hook->post(joined("198.18.40.12"));
    // The line for .12 can only come from the second run. Its arrival well before the 60 seconds
    // of the sleep shows that the first command does not hold up the queue.
    EXPECT_TRUE(korvel::test::waitUntil(
        [&] { return contents(log).find("198.18.40.12") != std::string::npos; }));
    // The message speaks in whole seconds: the limit of 300 ms appears as "1 s". There is one text
    // only, since the second run succeeds.
    EXPECT_EQ(problems.taken(),
              std::vector<std::string>{
                  "Der Befehl für --on-change lief länger als 1 s und wurde beendet."});
}

TEST(ChangeHook, ReportsAFailingCommandWithTheStartOfItsErrorOutput) {
    korvel::test::TempDir dir;
    // Reads its input to the end before it fails, then writes two lines to standard error and
    // exits with status 3.
    auto command = ChangeHook::parse(
        script(dir, "hook",
               "cat > /dev/null; printf 'no mail\\033[31m\\nsecond line\\n' >&2; exit 3")
            .string());
    ASSERT_TRUE(command.hasValue());
    Problems problems;
    auto hook = ChangeHook::create(korvel::test::sharedRuntime(), *command,
                                   ChangeHook::defaultTimeout, problems.handler());
    hook->post(joined("198.18.40.11"));
    EXPECT_TRUE(korvel::test::waitUntil([&] { return !problems.taken().empty(); }));
    // Only the first error line is passed on, and its escape byte (octal 033, hexadecimal 1b)
    // arrives as the visible text \x1b, which a terminal does not act on.
    EXPECT_EQ(problems.taken(),
              std::vector<std::string>{"Der Befehl für --on-change endete mit Status 3: no "
                                       "mail\\x1b[31m"});
}

}  // namespace
