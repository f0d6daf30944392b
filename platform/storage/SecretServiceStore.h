// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/storage/SecretStore.h"

#include <memory>
#include <optional>
#include <string>

typedef struct _SecretService SecretService;

namespace korvel::platform {

// Secrets in the desktop keyring through the Secret Service on the session bus (libsecret):
// items of the schema "org.korvel.Agent" with the attributes `service` and `account`, stored in
// the default collection. Every call blocks (it may wait for the keyring's unlock prompt), so
// callers keep it off the GUI thread.
class SecretServiceStore final : public SecretStore {
  public:
    // What a lookup found: the secret, nothing, or a failure (no service any more, locked).
    struct Lookup {
        std::optional<std::string> secret;
        std::optional<std::string> problem;
    };

    // The Secret Service, ready for use: nothing when none answers on the session bus, or when
    // its default collection is locked and cannot be unlocked (no prompter, or the user
    // declined); `problem` then says why.
    static std::unique_ptr<SecretServiceStore> connect(std::string service, std::string& problem);

    ~SecretServiceStore() override;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    Lookup lookup(std::string_view account) const;
    std::optional<std::string> read(std::string_view account) const override;
    bool write(std::string_view account, std::string_view secret) override;
    bool remove(std::string_view account) override;

  private:
    SecretServiceStore(std::string service, SecretService* connection);

    std::string service_;
    SecretService* connection_;  // owned reference
};

}  // namespace korvel::platform
