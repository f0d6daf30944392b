// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/AutostartEntry.h"
#include "platform/storage/AtomicFile.h"
#include "platform/storage/XdgPaths.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace korvel::platform;
using korvel::test::ScopedEnv;
using korvel::test::TempDir;

namespace {

// Checks where per-user files belong, how a file is replaced as a whole and how a desktop
// autostart entry is switched on and off. Each test works in a temporary directory or under
// changed environment variables, which last only for their scope. The entry finds its directory
// through XDG_CONFIG_HOME, so that variable is set before the entry is made. Results are read back
// from the disk through this helper, which returns an empty text for a file that cannot be opened.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(XdgPaths, FallBackToHomeWhenUnsetEmptyOrRelative) {
    ScopedEnv home("HOME", "/home/tester");
    // The empty optional stands for a variable that is not set. The XDG specification asks for
    // absolute paths, so a relative value has to be ignored like a missing one.
    for (std::optional<std::string> value :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("relative/dir")}) {
        ScopedEnv config("XDG_CONFIG_HOME", value);
        ScopedEnv data("XDG_DATA_HOME", value);
        EXPECT_EQ(xdgConfigHome(), "/home/tester/.config");
        EXPECT_EQ(xdgDataHome(), "/home/tester/.local/share");
    }
    // The overrides made in the loop ended with each round, so this absolute value is the only one
    // in force.
    ScopedEnv config("XDG_CONFIG_HOME", "/etc/xdg-test");
    EXPECT_EQ(xdgConfigHome(), "/etc/xdg-test");
}

TEST(AtomicFile, CreatesParentsWithModesAndReplacesWholeFiles) {
    TempDir dir;
    auto path = dir.path() / "a" / "b" / "secret";
    ASSERT_EQ(writeFileAtomically(path, "first", 0600, 0700), std::nullopt);
    // The second write meets an existing file and existing parents; neither may make it fail.
    ASSERT_EQ(writeFileAtomically(path, "second", 0600, 0700), std::nullopt);
    EXPECT_EQ(readFile(path), "second");
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds and leaves the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // No temporary files are left next to the target.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST(AtomicFile, ReportsFailureAndKeepsThePreviousFile) {
    if (geteuid() == 0) GTEST_SKIP() << "root ignores directory permissions";
    TempDir dir;
    auto path = dir.path() / "locked" / "file";
    ASSERT_EQ(writeFileAtomically(path, "kept", 0600, 0700), std::nullopt);
    // 0500 takes away the right to create or rename entries in the directory, though the file in
    // it could still be written. A write that goes through a temporary file must fail here.
    chmod(path.parent_path().c_str(), 0500);
    EXPECT_NE(writeFileAtomically(path, "lost", 0600, 0700), std::nullopt);
    // Restored so that the temporary directory can be emptied at the end.
    chmod(path.parent_path().c_str(), 0700);
    EXPECT_EQ(readFile(path), "kept");
}

TEST(AutostartEntry, RegisterAndUnregisterTheEntryUnderTheConfigHome) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    // The space in the path is deliberate: without the quotes expected below, Exec would be split
    // into a program and an argument.
    AutostartEntry entry("korvel-agent.desktop", "Korvel Agent", "/opt/my apps/korvel-agent");
    EXPECT_EQ(entry.path(), dir.path() / "autostart" / "korvel-agent.desktop");
    EXPECT_FALSE(entry.isEnabled());

    ASSERT_EQ(entry.setEnabled(true), std::nullopt);
    EXPECT_TRUE(entry.isEnabled());
    auto text = readFile(entry.path());
    EXPECT_NE(text.find("Exec=\"/opt/my apps/korvel-agent\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);

    ASSERT_EQ(entry.setEnabled(false), std::nullopt);
    // Disabling deletes the file and does not just mark it as off.
    EXPECT_FALSE(std::filesystem::exists(entry.path()));
    EXPECT_EQ(entry.setEnabled(false), std::nullopt) << "removing a missing entry is not an error";
}

TEST(AutostartEntry, AnEntrySwitchedOffInsideCountsAsDisabled) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    AutostartEntry entry("korvel-agent.desktop", "Korvel Agent", "/usr/bin/korvel-agent");
    // Each line is written alone into an otherwise valid entry, so either one must be enough. The
    // file exists in both rounds, so its mere presence must not count as enabled.
    for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        ASSERT_EQ(writeFileAtomically(
                      entry.path(),
                      std::string("[Desktop Entry]\nType=Application\n") + line + "\n", 0644, 0755),
                  std::nullopt);
        EXPECT_FALSE(entry.isEnabled()) << line;
    }
}

TEST(AutostartEntry, FailureIsReportedWithADescription) {
    TempDir dir;
    // A regular file where the autostart directory should be makes the write fail, even as root.
    ASSERT_EQ(writeFileAtomically(dir.path() / "autostart", "not a directory", 0644, 0755),
              std::nullopt);
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    AutostartEntry entry("korvel-agent.desktop", "Korvel Agent", "/usr/bin/korvel-agent");
    // An empty optional means success, so a failure has to carry a text, and the text must say
    // something.
    auto error = entry.setEnabled(true);
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->empty());
}

}  // namespace
