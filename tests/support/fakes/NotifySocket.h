// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "support/TempDir.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace korvel::test {

// The service manager's side of the notify protocol: a datagram socket bound to a path in a
// private directory, as systemd hands a Type=notify service in NOTIFY_SOCKET.
class NotifySocket {
  public:
    NotifySocket();
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // The next message, or nothing when none came within `timeout`.
    std::optional<std::string> receive(std::chrono::milliseconds timeout);
    // Drops the messages that have arrived.
    void drain();

  private:
    TempDir directory_;
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace korvel::test
