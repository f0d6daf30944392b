// SPDX-License-Identifier: Apache-2.0
#include "agent_app/core/PairingCodeStore.h"

#include "AgentKit/pairing/AgentKeychain.h"

#include <asio/post.hpp>

#include <future>
#include <iostream>

namespace korvel {

PairingCodeStore::PairingCodeStore(std::string_view service, std::string account)
    : account_(std::move(account)) {
    std::promise<void> opened;
    // The task refers to the local promise and to the text behind `service`; the wait below keeps
    // both alive until it has finished with them.
    asio::post(thread_, [this, service, &opened] {
        store_ = platform::UserSecretStore::open(service);
        notes_.push_back("Kopplungscode gespeichert " + store_->description());
        std::string directory = store_->files().directory().string();
        switch (store_->moveToKeyring(account_)) {
            case platform::UserSecretStore::MoveResult::moved:
                notes_.push_back("Der Kopplungscode aus " + directory +
                                 " ist jetzt im Schlüsselbund; die Datei ist gelöscht.");
                break;
            case platform::UserSecretStore::MoveResult::failed:
                notes_.push_back("Der Kopplungscode bleibt in " + directory +
                                 ": der Schlüsselbund hat ihn nicht übernommen.");
                break;
            case platform::UserSecretStore::MoveResult::nothingToMove:
                break;
        }
        // Read after the move, so the code comes from wherever the move has left it.
        storedCode_ = AgentKeychain::read(*store_, account_);
        usesKeyring_ = store_->usesKeyring();
        // The notes, the stored code and the keyring flag are complete here and not changed later,
        // so the getters need no lock.
        opened.set_value();
    });
    opened.get_future().wait();
}

PairingCodeStore::~PairingCodeStore() {
    // Runs every queued write, then ends the thread.
    thread_.join();
}

void PairingCodeStore::write(std::string code, std::string account) {
    // The strings are moved into the task because the caller does not wait. With one thread the
    // writes keep their order, so the newest code is stored last.
    asio::post(thread_, [this, code = std::move(code), account = std::move(account)] {
        // The caller has long returned, so a failed write is reported only on standard error.
        if (!store_->write(account, code)) {
            std::cerr << "korvel-agent: der Kopplungscode konnte nicht gespeichert werden ("
                      << store_->description() << ")" << std::endl;
        }
    });
}

}  // namespace korvel
