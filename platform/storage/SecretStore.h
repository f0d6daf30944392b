// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// A per-user store of small secrets, one per account, kept for one service.
class SecretStore {
  public:
    virtual ~SecretStore() = default;

    // The stored bytes, or nothing when there are none or they cannot be read.
    virtual std::optional<std::string> read(std::string_view account) const = 0;
    // Replaces the secret of `account`; false when it could not be stored (the previous
    // secret, if any, is then unchanged).
    virtual bool write(std::string_view account, std::string_view secret) = 0;
    // Removes the secret of `account`; true also when there was none.
    virtual bool remove(std::string_view account) = 0;
};

// The current user's store for `service`: the desktop keyring when a Secret Service answers,
// else private files in $XDG_CONFIG_HOME/<service>/ (see UserSecretStore). May block on the
// keyring's unlock prompt.
std::unique_ptr<SecretStore> openUserSecretStore(std::string_view service);

}  // namespace korvel::platform
