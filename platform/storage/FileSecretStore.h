// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/storage/SecretStore.h"

#include <filesystem>

namespace korvel::platform {

// Secrets as files in one directory that only the user can enter (0700), one file per account
// (0600), each replaced atomically. Account names become file names through an encoding that
// cannot leave the directory.
class FileSecretStore final : public SecretStore {
  public:
    explicit FileSecretStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

    std::optional<std::string> read(std::string_view account) const override;
    bool write(std::string_view account, std::string_view secret) override;
    bool remove(std::string_view account) override;

    const std::filesystem::path& directory() const { return directory_; }

    // The file name of `account`: ASCII letters, digits, "-" and "_" stay, every other byte is
    // written as %XX, and ".secret" is appended; names too long for the file system become
    // "sha256.<hex digest>.secret". Distinct accounts give distinct names.
    static std::string fileName(std::string_view account);

  private:
    std::filesystem::path directory_;
};

}  // namespace korvel::platform
