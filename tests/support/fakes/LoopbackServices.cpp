// SPDX-License-Identifier: Apache-2.0
#include "support/fakes/LoopbackServices.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace korvel::test {

namespace {

// A TCP socket bound to a free loopback port; its port number.
int bindLoopback(std::uint16_t& port) {
    // Port stays zero in the address, so the system picks a free one; getsockname then reads back
    // which.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

// The socket listens before the thread exists, so a client may connect as soon as the constructor
// returns.
LoopbackService::LoopbackService(std::string greeting) : greeting_(std::move(greeting)) {
    fd_ = bindLoopback(port_);
    EXPECT_EQ(::listen(fd_, 64), 0);
    thread_ = std::thread([this] { serve(); });
}

// Shutdown wakes the blocked accept4, and the descriptor is closed after the join so its number
// cannot be reused under serve(). Since serve() joins its client threads, destruction blocks until
// the peers have closed.
LoopbackService::~LoopbackService() {
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
}

void LoopbackService::serve() {
    std::vector<std::thread> clients;
    for (;;) {
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        // Counted before the greeting goes out, so a client that has read it is already in
        // connections().
        ++connections_;
        clients.emplace_back([this, client] {
            if (!greeting_.empty())
                (void)::send(client, greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
            char sink[256];
            while (::recv(client, sink, sizeof sink, 0) > 0) {
            }
            ::close(client);
        });
    }
    for (auto& client : clients) client.join();
}

// Holding the bind keeps the port from being handed to another socket.
ClosedPort::ClosedPort() {
    fd_ = bindLoopback(port_);
}

ClosedPort::~ClosedPort() {
    ::close(fd_);
}

}  // namespace korvel::test
