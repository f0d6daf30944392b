// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/pairing/AgentKeychain.h"

#include "platform/storage/FileSecretStore.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace korvel {
namespace {

// Exercises the stored pairing codes through their whole life, from a first read that finds
// nothing to a repeated delete, then shows that unusable data and an unusable store both look like
// an absent entry. The fixture points XDG_CONFIG_HOME at a temporary directory before each test
// body, so no test meets the entries of another or those of the user.
class AgentKeychainTest : public ::testing::Test {
  protected:
    test::TempDir config_;
    // Must stay below config_: members are initialised in declaration order, and this one needs
    // the finished path.
    test::ScopedEnv xdg_{"XDG_CONFIG_HOME", config_.path().string()};
};

TEST_F(AgentKeychainTest, ReadWriteReplaceAndDelete) {
    // The slash, spaces, umlaut and trailing dots would cause trouble if the account were used
    // unchanged as a file name.
    const std::string account = "own:Lenas Büro/PC ..";
    EXPECT_EQ(AgentKeychain::read(account), std::nullopt);

    AgentKeychain::write("AB12-CD34-EF56", account);
    EXPECT_EQ(AgentKeychain::read(account), "AB12-CD34-EF56");
    AgentKeychain::write("ZZZZ-ZZZZ-ZZZ1", account);
    EXPECT_EQ(AgentKeychain::read(account), "ZZZZ-ZZZZ-ZZZ1");
    EXPECT_EQ(AgentKeychain::read("own:Other"), std::nullopt);

    AgentKeychain::remove(account);
    EXPECT_EQ(AgentKeychain::read(account), std::nullopt);
    AgentKeychain::remove(account);  // silent when there is nothing to delete
}

TEST_F(AgentKeychainTest, DataThatIsNotTextReadsAsNothing) {
    auto store = platform::openUserSecretStore(AgentKeychain::service);
    // Written straight to the store, because the bytes under test are not text: 0xFF never occurs
    // in UTF-8.
    ASSERT_TRUE(store->write("own:A", "AB12\xff"));
    EXPECT_EQ(AgentKeychain::read("own:A"), std::nullopt);
    ASSERT_TRUE(store->write("own:B", ""));
    EXPECT_EQ(AgentKeychain::read("own:B"), std::nullopt);
}

TEST_F(AgentKeychainTest, FailuresAreSilent) {
    // The configuration directory cannot be created: writes are lost, reads find nothing.
    test::TempDir other;
    std::ofstream(other.path() / "file") << "x";
    test::ScopedEnv broken("XDG_CONFIG_HOME", (other.path() / "file").string());
    AgentKeychain::write("AB12-CD34-EF56", "own:A");
    EXPECT_EQ(AgentKeychain::read("own:A"), std::nullopt);
    AgentKeychain::remove("own:A");
}

}  // namespace
}  // namespace korvel
