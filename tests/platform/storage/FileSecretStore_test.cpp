// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/FileSecretStore.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

#include <set>

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// Tests a store that keeps each secret in a file of its own, named after the account. The tests
// first check the mapping from account to file name, then write, read and remove secrets in
// temporary directories and look at the names and modes left on the disk. The mode comes from
// lstat, so a symbolic link is not followed, and a path that cannot be examined gives 0, which
// matches none of the expected modes.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Gives bare names without their directory, and as a set, because a directory is listed in no
// fixed order.
std::set<std::string> entries(const fs::path& directory) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory))
        names.insert(entry.path().filename());
    return names;
}

TEST(FileSecretStore, FileNamesCannotLeaveTheDirectory) {
    EXPECT_EQ(FileSecretStore::fileName("own:Werkstatt"), "own%3AWerkstatt.secret");
    // Slashes and dots in the account are both escaped, so the account can form neither a path nor
    // a parent reference. The one plain dot left belongs to the suffix.
    EXPECT_EQ(FileSecretStore::fileName("own:../../etc/passwd"),
              "own%3A%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.secret");
    // Escaping works on bytes: in UTF-8 the ü is the two bytes C3 and BC, hence two escapes for
    // one letter.
    EXPECT_EQ(FileSecretStore::fileName("own:Lenas Büro"), "own%3ALenas%20B%C3%BCro.secret");

    // Several entries are pairs that a careless mapping would merge: names differing only in case,
    // "A" and its escape "%41", or long names differing only in their last character. 300 slashes
    // would need 900 characters if each were escaped, far above the limit checked below.
    const std::vector<std::string> accounts = {
        "",
        ".",
        "..",
        "/",
        "a/b",
        "own:..",
        "own:Werkstatt",
        "own:werkstatt",
        "%41",
        "A",
        std::string(1, '\0'),
        std::string(66, 'x'),
        std::string(67, 'x'),
        std::string(300, '/'),
        std::string(300, '/') + "x",
        "sha256." + std::string(64, 'a'),
    };
    std::set<std::string> names;
    for (const auto& account : accounts) {
        std::string name = FileSecretStore::fileName(account);
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_EQ(name.find('\0'), std::string::npos);
        EXPECT_TRUE(name != "." && name != "..");
        // 255 bytes is the longest file name that common Linux file systems accept.
        EXPECT_LE(name.size(), 255u);
        names.insert(name);
    }
    // The set drops duplicates, so two accounts with one file name would make it smaller than the
    // list.
    EXPECT_EQ(names.size(), accounts.size()) << "distinct accounts must not share a file";
}

TEST(FileSecretStore, WritesPrivateFilesAtomicallyAndReadsThemBack) {
    test::TempDir home;
    FileSecretStore store(home.path() / "config" / "korvel-agent");

    EXPECT_EQ(store.read("own:Werkstatt"), std::nullopt);
    ASSERT_TRUE(store.write("own:Werkstatt", "AB12-CD34-EF56"));
    EXPECT_EQ(store.read("own:Werkstatt"), "AB12-CD34-EF56");
    ASSERT_TRUE(store.write("own:Werkstatt", "ZZZZ-ZZZZ-ZZZZ"));
    EXPECT_EQ(store.read("own:Werkstatt"), "ZZZZ-ZZZZ-ZZZZ");

    EXPECT_EQ(modeOf(store.directory()), 0700u);
    EXPECT_EQ(modeOf(store.directory() / "own%3AWerkstatt.secret"), 0600u);
    // Comparing the complete set shows both that the second write reused the file and that nothing
    // else was left.
    EXPECT_EQ(entries(store.directory()), std::set<std::string>{"own%3AWerkstatt.secret"})
        << "no temporary file is left behind";

    EXPECT_TRUE(store.remove("own:Werkstatt"));
    EXPECT_EQ(store.read("own:Werkstatt"), std::nullopt);
    EXPECT_TRUE(store.remove("own:Werkstatt")) << "removing a missing secret is no failure";
}

TEST(FileSecretStore, HostileAccountNamesStayInsideTheDirectory) {
    test::TempDir root;
    FileSecretStore store(root.path() / "store");
    ASSERT_TRUE(store.write("own:../escaped", "1"));
    ASSERT_TRUE(store.write("/tmp/absolute", "2"));
    // Longer than a file name may be, so writing it works only if the name is shortened.
    ASSERT_TRUE(store.write(std::string(400, 'x'), "3"));
    // Looks at the parent directory, where "../escaped" would have shown up as a second entry.
    EXPECT_EQ(entries(root.path()), std::set<std::string>{"store"});
    EXPECT_EQ(entries(store.directory()).size(), 3u);
    // Reading back proves that the changed name is found again from the same account.
    EXPECT_EQ(store.read("own:../escaped"), "1");
    EXPECT_EQ(store.read(std::string(400, 'x')), "3");
}

TEST(FileSecretStore, TightensAnExistingDirectory) {
    test::TempDir root;
    fs::path directory = root.path() / "korvel-agent";
    fs::create_directory(directory);
    ::chmod(directory.c_str(), 0755);
    // The directory already exists with mode 0755, so creating it with the right mode is not
    // enough: by the end of the write it must have been set to 0700.
    FileSecretStore store(directory);
    ASSERT_TRUE(store.write("a", "secret"));
    EXPECT_EQ(modeOf(directory), 0700u);
}

TEST(FileSecretStore, RefusesSymlinkedSecrets) {
    test::TempDir root;
    FileSecretStore store(root.path() / "store");
    ASSERT_TRUE(store.write("real", "secret"));
    // The link points to a valid, readable secret in the same directory, so only its being a link
    // can be the reason for the refusal.
    fs::create_symlink(store.directory() / FileSecretStore::fileName("real"),
                       store.directory() / FileSecretStore::fileName("link"));
    EXPECT_EQ(store.read("link"), std::nullopt);
}

TEST(FileSecretStore, ReportsAFailedWriteAndKeepsNothingHalfWritten) {
    test::TempDir root;
    fs::path blocker = root.path() / "not-a-directory";
    { std::ofstream(blocker) << "x"; }
    // A directory cannot be made below a regular file, so the write fails whatever rights the user
    // has, even for root.
    FileSecretStore store(blocker / "korvel-agent");
    EXPECT_FALSE(store.write("a", "secret"));
    EXPECT_EQ(store.read("a"), std::nullopt);
}

TEST(FileSecretStore, UserStoreLivesInTheConfigDirectory) {
    test::TempDir config;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    // No session bus, so no keyring: the files are the store.
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS",
                        "unix:path=" + (config.path() / "no-bus").string());
    // Both variables must be set before this call, or it could open the real user's store.
    auto store = openUserSecretStore("korvel-agent");
    ASSERT_TRUE(store->write("own:Werkstatt", "AB12-CD34-EF56"));
    EXPECT_TRUE(fs::exists(config.path() / "korvel-agent" / "own%3AWerkstatt.secret"));
}

}  // namespace
}  // namespace korvel::platform
