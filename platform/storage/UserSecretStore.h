// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/storage/FileSecretStore.h"
#include "platform/storage/SecretServiceStore.h"

#include <memory>
#include <string>

namespace korvel::platform {

// The current user's secrets: in the desktop keyring when a Secret Service answers and is
// unlocked, otherwise in private files under $XDG_CONFIG_HOME/<service>/.
//
// The files are the fallback, never a second copy: a secret written to the keyring removes the
// account's file, and one kept in a file while the keyring was away moves into it (moveToKeyring)
// and its file is removed only once the keyring returns the same bytes. Reads look in the keyring
// first and then in the files, so nothing stored in either is lost. Calls may block on the
// keyring (an unlock prompt); keep them off the GUI thread.
class UserSecretStore final : public SecretStore {
  public:
    enum class MoveResult { nothingToMove, moved, failed };

    // `keyring` may be null (no usable Secret Service); `problem` says why, for the user.
    UserSecretStore(std::unique_ptr<SecretServiceStore> keyring, FileSecretStore files,
                    std::string problem);

    // Connects to the Secret Service (which may wait for an unlock prompt).
    static std::unique_ptr<UserSecretStore> open(std::string_view service);

    bool usesKeyring() const { return keyring_ != nullptr; }
    // One line for the user: where secrets are kept, and why not in the keyring.
    std::string description() const;
    const FileSecretStore& files() const { return files_; }

    std::optional<std::string> read(std::string_view account) const override;
    bool write(std::string_view account, std::string_view secret) override;
    bool remove(std::string_view account) override;

    // Moves the file of `account` into the keyring. When both hold a secret, the file's wins: a
    // file only outlives a successful keyring write when the keyring was unusable at the time,
    // so it is the newer one.
    MoveResult moveToKeyring(std::string_view account);

  private:
    std::unique_ptr<SecretServiceStore> keyring_;
    FileSecretStore files_;
    std::string problem_;
};

}  // namespace korvel::platform
