// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/pairing/AgentKeychain.h"

#include "Common/text/UnicodeText.h"

namespace korvel::AgentKeychain {

std::optional<std::string> read(const platform::SecretStore& store, std::string_view account) {
    auto data = store.read(account);
    if (!data || data->empty() || !UnicodeText::isValid(*data)) return std::nullopt;
    return data;
}

void write(platform::SecretStore& store, std::string_view code, std::string_view account) {
    // The store replaces atomically, so there is no separate delete before the write: a failed
    // write keeps the previous code instead of losing it.
    store.write(account, code);
}

void remove(platform::SecretStore& store, std::string_view account) {
    store.remove(account);
}

std::optional<std::string> read(std::string_view account) {
    return read(*platform::openUserSecretStore(service), account);
}

void write(std::string_view code, std::string_view account) {
    write(*platform::openUserSecretStore(service), code, account);
}

void remove(std::string_view account) {
    remove(*platform::openUserSecretStore(service), account);
}

}  // namespace korvel::AgentKeychain
