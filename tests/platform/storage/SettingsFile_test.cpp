// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/SettingsFile.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace korvel::platform {
namespace {

// Tests a JSON file of settings that is read by key and changed one boolean at a time. Values go
// in through the class or are written by hand into the file, and come back through typed getters
// that give an empty optional for whatever is absent or of another type. The file is changed by
// hand between calls on the same object, so a getter has to look at the disk again and not at a
// remembered copy. This helper gives the raw text, for checks on what a write has kept.
std::string contents(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Creates the parent directories first, because an ofstream does not, and its failure to open
// would go unnoticed here.
void put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(SettingsFile, StoresBooleansAndKeepsOtherSettings) {
    test::TempDir config;
    test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    // The variable has to be set before this call, as the path is derived from it.
    SettingsFile settings = SettingsFile::forUser("korvel-agent");
    EXPECT_EQ(settings.path(), config.path() / "korvel-agent" / "settings.json");

    // Absent and false are different answers, and the caller can tell them apart: nothing stored
    // gives nullopt, not false.
    EXPECT_EQ(settings.boolValue("agent.enabled"), std::nullopt);
    ASSERT_TRUE(settings.setBool("agent.enabled", false));
    EXPECT_EQ(settings.boolValue("agent.enabled"), false);
    ASSERT_TRUE(settings.setBool("other", true));
    // Overwrites one key while another is present; a write that stored only its own key would lose
    // "other".
    ASSERT_TRUE(settings.setBool("agent.enabled", true));
    EXPECT_EQ(settings.boolValue("agent.enabled"), true);
    EXPECT_EQ(settings.boolValue("other"), true);

    // Another instance on the same file sees the stored values.
    EXPECT_EQ(SettingsFile(settings.path()).boolValue("agent.enabled"), true);

    struct stat info {};
    ASSERT_EQ(::stat(settings.path().c_str(), &info), 0);
    // Neither group nor others may read the file, whatever the umask of the process.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(SettingsFile, UnreadableValuesAreAbsentAndGetReplaced) {
    test::TempDir dir;
    SettingsFile settings(dir.path() / "korvel-agent" / "settings.json");

    // The text "yes" is not turned into a boolean. The key "kept" is of a type that setBool never
    // writes, and must still survive the next write.
    put(settings.path(), R"({"agent.enabled":"yes","kept":1})");
    EXPECT_EQ(settings.boolValue("agent.enabled"), std::nullopt);
    ASSERT_TRUE(settings.setBool("agent.enabled", false));
    EXPECT_EQ(settings.boolValue("agent.enabled"), false);
    // The space after the colon was not in the text written by hand, so the file is written anew
    // from its parsed content.
    EXPECT_NE(contents(settings.path()).find("\"kept\": 1"), std::string::npos);

    // A text cut off in the middle, valid JSON that is not an object, and an empty file. None of
    // them may block a later write, which starts afresh.
    for (std::string broken : {"{\"agent.enabled\": tru", "[true]", ""}) {
        put(settings.path(), broken);
        EXPECT_EQ(settings.boolValue("agent.enabled"), std::nullopt) << broken;
        ASSERT_TRUE(settings.setBool("agent.enabled", true));
        EXPECT_EQ(settings.boolValue("agent.enabled"), true);
    }
}

TEST(SettingsFile, ReadsTextsAndListsOfTextsWrittenByHand) {
    test::TempDir dir;
    SettingsFile settings(dir.path() / "settings.json");
    // The file does not exist yet, which counts as a missing value and not as an error.
    EXPECT_EQ(settings.stringValue("watch.every"), std::nullopt);
    EXPECT_EQ(settings.stringList("watch.networks"), std::nullopt);

    struct Case {
        std::string file;
        std::optional<std::string> every;
        std::optional<std::vector<std::string>> networks;
    };
    const Case cases[] = {
        {R"({"watch.every": "15m", "watch.networks": ["192.168.1.0/24", "10.0.0.0/24"]})", "15m",
         std::vector<std::string>{"192.168.1.0/24", "10.0.0.0/24"}},
        {R"({"watch.networks": []})", std::nullopt, std::vector<std::string>{}},
        {R"({"watch.every": 15, "watch.networks": "192.168.1.0/24"})", std::nullopt, std::nullopt},
        {R"({"watch.networks": ["192.168.1.0/24", 7]})", std::nullopt, std::nullopt},
        {R"(["watch.every", "15m"])", std::nullopt, std::nullopt},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.file);
        // Each round replaces the file under the same settings object, so a value remembered from
        // the round before would fail the next one.
        put(settings.path(), test.file);
        EXPECT_EQ(settings.stringValue("watch.every"), test.every);
        EXPECT_EQ(settings.stringList("watch.networks"), test.networks);
    }
}

TEST(SettingsFile, ReportsAFailedWrite) {
    test::TempDir dir;
    put(dir.path() / "blocker", "x");
    // The parent is a regular file, so neither the directory nor the settings file can be created.
    SettingsFile settings(dir.path() / "blocker" / "settings.json");
    EXPECT_FALSE(settings.setBool("agent.enabled", true));
    EXPECT_EQ(settings.boolValue("agent.enabled"), std::nullopt);
}

}  // namespace
}  // namespace korvel::platform
