// SPDX-License-Identifier: Apache-2.0
#include "platform/storage/UserSecretStore.h"

#include "platform/storage/XdgPaths.h"

namespace korvel::platform {

UserSecretStore::UserSecretStore(std::unique_ptr<SecretServiceStore> keyring, FileSecretStore files,
                                 std::string problem)
    : keyring_(std::move(keyring)), files_(std::move(files)), problem_(std::move(problem)) {}

std::unique_ptr<UserSecretStore> UserSecretStore::open(std::string_view service) {
    std::string problem;
    auto keyring = SecretServiceStore::connect(std::string(service), problem);
    return std::make_unique<UserSecretStore>(
        std::move(keyring), FileSecretStore(xdgConfigHome() / service), std::move(problem));
}

std::string UserSecretStore::description() const {
    if (keyring_) return "im Schlüsselbund (Secret Service)";
    return "in " + files_.directory().string() + " (" + problem_ + ")";
}

std::optional<std::string> UserSecretStore::read(std::string_view account) const {
    if (keyring_) {
        if (auto secret = keyring_->read(account)) return secret;
    }
    return files_.read(account);
}

bool UserSecretStore::write(std::string_view account, std::string_view secret) {
    if (keyring_ && keyring_->write(account, secret) && keyring_->read(account) == secret) {
        // The file would otherwise move over this newer secret later.
        files_.remove(account);
        return true;
    }
    return files_.write(account, secret);
}

bool UserSecretStore::remove(std::string_view account) {
    bool removed = files_.remove(account);
    if (keyring_) removed = keyring_->remove(account) && removed;
    return removed;
}

UserSecretStore::MoveResult UserSecretStore::moveToKeyring(std::string_view account) {
    if (!keyring_) return MoveResult::nothingToMove;
    auto kept = files_.read(account);
    if (!kept) return MoveResult::nothingToMove;
    if (!keyring_->write(account, *kept) || keyring_->lookup(account).secret != kept) {
        return MoveResult::failed;
    }
    return files_.remove(account) ? MoveResult::moved : MoveResult::failed;
}

std::unique_ptr<SecretStore> openUserSecretStore(std::string_view service) {
    return UserSecretStore::open(service);
}

}  // namespace korvel::platform
