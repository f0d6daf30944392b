// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace korvel {

// A routing netlink socket (NETLINK_ROUTE), closed by its destructor. It is bound to the network
// namespace of the thread that opens it.
class NetlinkSocket {
  public:
    // Nothing when the system refuses the socket.
    static std::optional<NetlinkSocket> open();

    NetlinkSocket(NetlinkSocket&& other) noexcept;
    NetlinkSocket& operator=(NetlinkSocket&& other) noexcept;
    ~NetlinkSocket();

    int fd() const { return fd_; }

    // Joins a multicast group (RTNLGRP_…) to receive its notifications.
    bool subscribe(unsigned group);
    // Asks for a receive buffer of `bytes`, beyond the system limit when privileged.
    void setReceiveBuffer(int bytes);
    // Gives up on blocking receives after `milliseconds`.
    void setReceiveTimeout(int milliseconds);
    // Sends one request to the kernel.
    bool send(std::span<const std::uint8_t> message);

    struct Received {
        std::size_t size = 0;    // bytes placed in the buffer
        int error = 0;           // errno when the receive failed
        bool truncated = false;  // the datagram did not fit the buffer
    };
    // One datagram; `flags` as for recvmsg (MSG_DONTWAIT).
    Received receive(std::span<std::uint8_t> buffer, int flags = 0);

  private:
    explicit NetlinkSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace korvel
