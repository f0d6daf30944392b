// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/UserSecretStore.h"

#include "support/services/SecretServiceSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// Runs the secret store against a Secret Service session made for the test, with its keyring
// started, locked, stopped or missing. The store looks for a keyring when it is opened, so the
// session has to be in the wanted state before open() is called. Secrets are checked from both
// sides: the session's own lookup shows what the keyring holds, and the file's path shows what
// went to disk. Together they prove that a secret lies in the place the store claims.
constexpr const char* kService = "korvel-agent";
// The space and the ü make sure that such a name works both as a keyring attribute and as an
// escaped file name.
constexpr const char* kAccount = "own:Lenas Büro";

// A macro and not a function, because GTEST_SKIP returns from the function it stands in; inside a
// helper the test itself would go on.
#define SKIP_WITHOUT_SESSION()                                           \
    if (auto reason = test::SecretServiceSession::unavailableReason()) { \
        GTEST_SKIP() << *reason;                                         \
    }

// Works out where the file would be, whether or not it exists, so it also serves to show that none
// was written.
fs::path fileOf(const UserSecretStore& store, const std::string& account) {
    return store.files().directory() / FileSecretStore::fileName(account);
}

TEST(UserSecretStore, KeepsSecretsInTheUnlockedKeyringAndNotInFiles) {
    SKIP_WITHOUT_SESSION();
    test::SecretServiceSession session;
    session.startKeyring();
    auto store = UserSecretStore::open(kService);
    ASSERT_TRUE(store->usesKeyring()) << store->description();
    EXPECT_EQ(store->description(), "im Schlüsselbund (Secret Service)");

    ASSERT_TRUE(store->write(kAccount, "7K3M-Q9TZ-0B4R"));
    // Asks the keyring directly, since reading through the store could not tell a keyring item
    // from a file.
    EXPECT_EQ(session.lookup(kService, kAccount), "7K3M-Q9TZ-0B4R");
    EXPECT_EQ(session.lookup(kService, "own:other"), std::nullopt);
    EXPECT_FALSE(fs::exists(fileOf(*store, kAccount)));
    EXPECT_EQ(store->read(kAccount), "7K3M-Q9TZ-0B4R");

    // A second write must replace the item, not add another with the same attributes.
    ASSERT_TRUE(store->write(kAccount, "AAAA-BBBB-CCCC"));
    EXPECT_EQ(session.lookup(kService, kAccount), "AAAA-BBBB-CCCC");
    EXPECT_TRUE(store->remove(kAccount));
    EXPECT_EQ(session.lookup(kService, kAccount), std::nullopt);
    EXPECT_EQ(store->read(kAccount), std::nullopt);
    EXPECT_TRUE(store->remove(kAccount)) << "removing nothing is no failure";
}

// Without a usable keyring the secret goes to a private file, and the store says why.
TEST(UserSecretStore, FallsBackToPrivateFilesWithoutAUsableKeyring) {
    SKIP_WITHOUT_SESSION();
    struct Case {
        const char* name;
        bool startKeyring;
        bool lockKeyring;
        const char* reason;
    };
    // A keyring that is present but locked, with nobody to ask for the password, must be treated
    // like a missing one, and must not leave open() waiting. The two descriptions have to name
    // different reasons.
    for (const Case& c : {Case{"no Secret Service on the bus", false, false, "kein Secret Service"},
                          Case{"locked, no prompter", true, true, "gesperrt"}}) {
        SCOPED_TRACE(c.name);
        test::SecretServiceSession session;
        if (c.startKeyring) session.startKeyring();
        if (c.lockKeyring) session.lockKeyring();
        auto store = UserSecretStore::open(kService);
        EXPECT_FALSE(store->usesKeyring());
        EXPECT_NE(store->description().find(store->files().directory().string()), std::string::npos)
            << store->description();
        EXPECT_NE(store->description().find(c.reason), std::string::npos) << store->description();

        ASSERT_TRUE(store->write(kAccount, "7K3M-Q9TZ-0B4R"));
        struct stat info {};
        ASSERT_EQ(::stat(fileOf(*store, kAccount).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        EXPECT_EQ(store->read(kAccount), "7K3M-Q9TZ-0B4R");
        // The file is there, but without a usable keyring it has nowhere to go, so it stays in
        // place and nothing is reported as moved.
        EXPECT_EQ(store->moveToKeyring(kAccount), UserSecretStore::MoveResult::nothingToMove);
        EXPECT_TRUE(fs::exists(fileOf(*store, kAccount)));
        // Only where a keyring runs can it be asked; there the lookup proves that the locked one
        // was not given the secret.
        if (c.startKeyring) {
            EXPECT_EQ(session.lookup(kService, kAccount), std::nullopt);
        }
    }
}

TEST(UserSecretStore, MovesAFileIntoTheKeyringOnceItAppears) {
    SKIP_WITHOUT_SESSION();
    test::SecretServiceSession session;
    {
        // The scope ends this store before the keyring starts. The next one is opened anew and
        // finds the files it left.
        auto withoutKeyring = UserSecretStore::open(kService);
        ASSERT_FALSE(withoutKeyring->usesKeyring());
        ASSERT_TRUE(withoutKeyring->write(kAccount, "7K3M-Q9TZ-0B4R"));
        ASSERT_TRUE(withoutKeyring->write("own:second", "1111-2222-3333"));
    }
    session.startKeyring();
    auto store = UserSecretStore::open(kService);
    ASSERT_TRUE(store->usesKeyring()) << store->description();
    // Before the move the file is still found.
    EXPECT_EQ(store->read(kAccount), "7K3M-Q9TZ-0B4R");

    // After a move the secret exists once: the keyring has it and the file is gone.
    EXPECT_EQ(store->moveToKeyring(kAccount), UserSecretStore::MoveResult::moved);
    EXPECT_EQ(session.lookup(kService, kAccount), "7K3M-Q9TZ-0B4R");
    EXPECT_FALSE(fs::exists(fileOf(*store, kAccount)));
    EXPECT_EQ(store->read(kAccount), "7K3M-Q9TZ-0B4R");
    // With the file gone a second move finds no work, so a caller may repeat it without harm.
    EXPECT_EQ(store->moveToKeyring(kAccount), UserSecretStore::MoveResult::nothingToMove);
    // Only the account moved is touched.
    EXPECT_TRUE(fs::exists(fileOf(*store, "own:second")));

    // A file left while the keyring was away is newer than the keyring's item: it wins.
    FileSecretStore(store->files().directory()).write(kAccount, "AAAA-BBBB-CCCC");
    EXPECT_EQ(store->moveToKeyring(kAccount), UserSecretStore::MoveResult::moved);
    EXPECT_EQ(session.lookup(kService, kAccount), "AAAA-BBBB-CCCC");

    // A keyring write replaces a stale file, so that no later move can bring it back.
    FileSecretStore(store->files().directory()).write(kAccount, "OLD0-OLD0-OLD0");
    ASSERT_TRUE(store->write(kAccount, "NEW0-NEW0-NEW0"));
    EXPECT_FALSE(fs::exists(fileOf(*store, kAccount)));
    EXPECT_EQ(store->moveToKeyring(kAccount), UserSecretStore::MoveResult::nothingToMove);
    // The stale file was removed by the write, so the move in between had nothing that could
    // overwrite the new secret.
    EXPECT_EQ(session.lookup(kService, kAccount), "NEW0-NEW0-NEW0");
}

// The keyring going away under a running store: writes and reads fall back to the files.
TEST(UserSecretStore, KeepsWorkingWhenTheKeyringGoesAway) {
    SKIP_WITHOUT_SESSION();
    test::SecretServiceSession session;
    session.startKeyring();
    auto store = UserSecretStore::open(kService);
    // Without this check the test could pass with a store that had used files from the start.
    ASSERT_TRUE(store->usesKeyring());
    session.stopKeyring();
    // The store still counts on the keyring it found when it was opened, so the failure shows only
    // during this write, which must then put the secret into a file and still succeed.
    ASSERT_TRUE(store->write(kAccount, "7K3M-Q9TZ-0B4R"));
    EXPECT_TRUE(fs::exists(fileOf(*store, kAccount)));
    // The read has to find its way to the file as well, even though the keyring no longer answers.
    EXPECT_EQ(store->read(kAccount), "7K3M-Q9TZ-0B4R");
}

}  // namespace
}  // namespace korvel::platform
