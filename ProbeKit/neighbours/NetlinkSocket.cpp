// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/neighbours/NetlinkSocket.h"

#include <linux/netlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace korvel {

std::optional<NetlinkSocket> NetlinkSocket::open() {
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) return std::nullopt;
    NetlinkSocket socket(fd);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;  // the kernel picks the port id
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return std::nullopt;
    return socket;
}

NetlinkSocket::NetlinkSocket(NetlinkSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

NetlinkSocket& NetlinkSocket::operator=(NetlinkSocket&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

NetlinkSocket::~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
}

bool NetlinkSocket::subscribe(unsigned group) {
    return ::setsockopt(fd_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) == 0;
}

void NetlinkSocket::setReceiveBuffer(int bytes) {
    if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }
}

void NetlinkSocket::setReceiveTimeout(int milliseconds) {
    timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

bool NetlinkSocket::send(std::span<const std::uint8_t> message) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    for (;;) {
        ssize_t sent = ::sendto(fd_, message.data(), message.size(), 0,
                                reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
        if (sent >= 0) return static_cast<std::size_t>(sent) == message.size();
        if (errno != EINTR) return false;
    }
}

NetlinkSocket::Received NetlinkSocket::receive(std::span<std::uint8_t> buffer, int flags) {
    sockaddr_nl sender{};
    iovec io{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &sender;
    header.msg_namelen = sizeof sender;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    for (;;) {
        header.msg_namelen = sizeof sender;
        ssize_t size = ::recvmsg(fd_, &header, flags);
        if (size < 0 && errno == EINTR) continue;
        if (size < 0) return {0, errno, false};
        // Only the kernel (port 0) speaks for the routing tables; another process that found
        // our port id is ignored.
        if (sender.nl_pid != 0) continue;
        return {static_cast<std::size_t>(size), 0, (header.msg_flags & MSG_TRUNC) != 0};
    }
}

}  // namespace korvel
