// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/storage/SecretStore.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

// Secrets in the desktop keyring through the Secret Service on the session bus (libsecret):
// items of the schema "org.korvel.Agent" with the attributes `service` and `account`, stored in
// the default collection. Every call blocks (it may wait for the keyring's unlock prompt), so
// callers keep it off the GUI thread.
//
// libsecret and GLib are loaded only when a store is connected: the implementation is the
// module korvel-keyring.so (platform/keyring/), since linking them would cost every start of a
// program about a millisecond. Every function here is defined in this header, so that the
// module needs nothing of the program.
class SecretServiceStore : public SecretStore {
  public:
    // What a lookup found: the secret, nothing, or a failure (no service any more, locked).
    struct Lookup {
        std::optional<std::string> secret;
        std::optional<std::string> problem;
    };

    // The Secret Service, ready for use: nothing when none answers on the session bus, when
    // its default collection is locked and cannot be unlocked (no prompter, or the user
    // declined), or when the module cannot be loaded; `problem` then says why.
    static std::unique_ptr<SecretServiceStore> connect(std::string service, std::string& problem);

    ~SecretServiceStore() override = default;
    SecretServiceStore(const SecretServiceStore&) = delete;
    SecretServiceStore& operator=(const SecretServiceStore&) = delete;

    virtual Lookup lookup(std::string_view account) const = 0;
    std::optional<std::string> read(std::string_view account) const override {
        return lookup(account).secret;
    }

  protected:
    SecretServiceStore() = default;
};

// The module's entry point: a connected store (owned by the caller), or nothing with `problem`
// set, as SecretServiceStore::connect.
using ConnectSecretServiceFunction = SecretServiceStore*(const std::string& service,
                                                         std::string& problem);
inline constexpr const char* kConnectSecretServiceSymbol = "korvel_connect_secret_service";
inline constexpr const char* kKeyringModuleFile = "korvel-keyring.so";

}  // namespace korvel::platform
