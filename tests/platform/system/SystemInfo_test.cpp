// SPDX-License-Identifier: Apache-2.0
#include "platform/system/SystemInfo.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstring>

namespace korvel::platform {
namespace {

// Checks how SystemInfo reads shell-like assignments and builds the computer name and the version
// text from them. The first three tests pass in the text and the fallback values, so their results
// don't depend on the machine. The last one calls the functions without arguments and compares the
// version text with what uname() reports.
TEST(SystemInfo, AssignedValueFollowsShellQuoting) {
    const std::string text =
        "# PRETTY_NAME=\"commented out\"\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "  ID = debian \n"
        "SINGLE='it''s \"raw\" \\n'\n"
        "ESCAPED=\"a \\\"quoted\\\" \\$word \\\\ \\n\"\n"
        "BARE=Werk\\ statt\r\n"
        "EMPTY=\n"
        "BROKEN=\"unterminated\n"
        "TWICE=first\n"
        "TWICE=second";
    EXPECT_EQ(SystemInfo::assignedValue(text, "NAME"), "Debian GNU/Linux");
    EXPECT_EQ(SystemInfo::assignedValue(text, "ID"), "debian");
    // The two quoted pieces around '' join into one word, and a backslash inside single quotes
    // stays as it is.
    EXPECT_EQ(SystemInfo::assignedValue(text, "SINGLE"), "its \"raw\" \\n");
    // In double quotes the backslash escapes a quote, a dollar sign and itself; before n it is
    // kept, giving two characters.
    EXPECT_EQ(SystemInfo::assignedValue(text, "ESCAPED"), "a \"quoted\" $word \\ \\n");
    // Without quotes the backslash protects the space, and the carriage return at the line's end
    // is dropped.
    EXPECT_EQ(SystemInfo::assignedValue(text, "BARE"), "Werk statt");
    EXPECT_EQ(SystemInfo::assignedValue(text, "EMPTY"), "");
    // An unterminated quote gives no value and doesn't swallow the lines after it: TWICE is still
    // found.
    EXPECT_EQ(SystemInfo::assignedValue(text, "BROKEN"), std::nullopt);
    EXPECT_EQ(SystemInfo::assignedValue(text, "TWICE"), "second");
    EXPECT_EQ(SystemInfo::assignedValue(text, "PRETTY_NAME"), std::nullopt);
    // Names match as a whole, so the beginning of NAME isn't enough.
    EXPECT_EQ(SystemInfo::assignedValue(text, "NAM"), std::nullopt);
}

TEST(SystemInfo, ComputerNamePrefersThePrettyHostname) {
    EXPECT_EQ(
        SystemInfo::computerName("PRETTY_HOSTNAME=\"Lenas Büro-PC\"\nCHASSIS=laptop\n", "lena"),
        "Lenas Büro-PC");
    EXPECT_EQ(SystemInfo::computerName("CHASSIS=laptop\n", "lena"), "lena");
    // An empty pretty name falls back to the host name just like a missing one.
    EXPECT_EQ(SystemInfo::computerName("PRETTY_HOSTNAME=\n", "lena"), "lena");
    EXPECT_EQ(SystemInfo::computerName("", ""), "Linux");
}

TEST(SystemInfo, VersionTextJoinsPrettyNameAndKernelRelease) {
    EXPECT_EQ(SystemInfo::versionText("NAME=\"Debian GNU/Linux\"\n"
                                      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
                                      "6.1.0-28-amd64"),
              "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0-28-amd64)");
    EXPECT_EQ(SystemInfo::versionText("", "6.1.0"), "Linux (Linux 6.1.0)");
}

TEST(SystemInfo, TheRunningSystemHasANameAndAVersionText) {
    struct utsname system {};
    ASSERT_EQ(uname(&system), 0);
    std::string version = SystemInfo::versionText();
    EXPECT_TRUE(version.ends_with(std::string(" (Linux ") + system.release + ")")) << version;
    // Longer than the bare suffix means that some text stands before the parenthesis.
    EXPECT_GT(version.size(), std::string(" (Linux )").size() + std::strlen(system.release));
    EXPECT_FALSE(SystemInfo::computerName().empty());
}

}  // namespace
}  // namespace korvel::platform
