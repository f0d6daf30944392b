// SPDX-License-Identifier: Apache-2.0
#include "support/fakes/NotifySocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace korvel::test {

// Binds a datagram socket to a path in a directory of its own and reads what arrives there, one
// datagram per read. The constructor makes and binds the descriptor, the reading methods share it,
// and the destructor closes it. Both readers take from the same queue, so a message dropped by
// drain() can't be received later.
NotifySocket::NotifySocket() : path_(directory_.path() / "notify") {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot bind the notify socket " + path_.string());
    }
    // Any user may send, as to systemd's socket: the program under test may drop privileges.
    ::chmod(path_.c_str(), 0777);
}

NotifySocket::~NotifySocket() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<std::string> NotifySocket::receive(std::chrono::milliseconds timeout) {
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(timeout.count())) <= 0) return std::nullopt;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<std::size_t>(n));
}

void NotifySocket::drain() {
    char buffer[4096];
    // MSG_DONTWAIT makes recv fail once the queue is empty, which ends the loop. An empty datagram
    // returns 0 and doesn't end it.
    while (::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) >= 0) {
    }
}

}  // namespace korvel::test
