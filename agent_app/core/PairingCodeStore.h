// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/storage/UserSecretStore.h"

#include <asio/thread_pool.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The agent's pairing code in the user's secret store, with every store call on a thread of
// its own: the keyring may wait for its unlock prompt, and the GUI thread must never wait for
// it. Opening (connecting, moving a code kept in a file into the keyring, reading the code)
// runs while the program starts, before the host and any window exist, and the constructor
// waits for it. Later writes (a regenerated code) are queued in order and return at once; the
// destructor waits until they are done, so a code that was shown is never lost.
class PairingCodeStore {
  public:
    PairingCodeStore(std::string_view service, std::string account);
    ~PairingCodeStore();
    PairingCodeStore(const PairingCodeStore&) = delete;
    PairingCodeStore& operator=(const PairingCodeStore&) = delete;

    const std::string& account() const { return account_; }
    // The code found at opening (text, maybe not a valid code), or nothing.
    const std::optional<std::string>& storedCode() const { return storedCode_; }
    bool usesKeyring() const { return usesKeyring_; }
    // What the user is told once: where the code is kept, and whether it just moved.
    const std::vector<std::string>& notes() const { return notes_; }

    // Queues the code's write for `account`.
    void write(std::string code, std::string account);

  private:
    std::string account_;
    std::optional<std::string> storedCode_;
    bool usesKeyring_ = false;
    std::vector<std::string> notes_;
    std::unique_ptr<platform::UserSecretStore> store_;  // used on thread_ only
    asio::thread_pool thread_{1};
};

}  // namespace korvel
