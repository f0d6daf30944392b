// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"
#include "ProbeKit/icmp/ICMPPacket.h"

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// The Linux specifics of one ICMP socket: opening, per-probe options, sending, and reading the
// datagram queue and the error queue into classified replies. Owns the descriptor (through an
// Asio descriptor that reports readiness). Not thread-safe: the prober uses it from its queue.
class ICMPSocket {
  public:
    // Ping sockets (SOCK_DGRAM) need the process's group inside net.ipv4.ping_group_range;
    // raw sockets need CAP_NET_RAW.
    enum class Kind { ping, raw };

    // Room for bursts of replies during sweeps, and for requests to absent neighbours, which
    // wait seconds in the neighbour queue while counting against the send buffer.
    static constexpr int defaultBufferBytes = 1 << 20;

    // A non-blocking socket of `kind` whose readiness is reported on `executor`; the error
    // number when the system refuses.
    static Expected<ICMPSocket, ProbeError> open(const asio::any_io_executor& executor,
                                                 ProbeAddress::Family family, Kind kind,
                                                 int sendBufferBytes = defaultBufferBytes);

    ICMPSocket(ICMPSocket&&) noexcept = default;
    ICMPSocket& operator=(ICMPSocket&&) noexcept = default;

    Kind kind() const { return kind_; }
    ProbeAddress::Family family() const { return family_; }
    bool isOpen() const { return descriptor_.is_open(); }
    // Closes the descriptor; waits in progress complete with operation_aborted.
    void close();

    // Completion handlers receive an asio::error_code.
    template <class Handler>
    void waitReadable(Handler&& handler) {
        descriptor_.async_wait(asio::posix::descriptor_base::wait_read,
                               std::forward<Handler>(handler));
    }
    template <class Handler>
    void waitWritable(Handler&& handler) {
        descriptor_.async_wait(asio::posix::descriptor_base::wait_write,
                               std::forward<Handler>(handler));
    }

    // TTL (hop limit) and don't-fragment for the following sends; failures are ignored. A value
    // equal to the one set before costs no system call.
    void setTTL(int ttl);
    void setDontFragment(bool on);

    // Sends from `source` only (and, for a link-local IPv6 source, on its link only); false when
    // the system refuses the address.
    bool bindTo(const ProbeAddress& source);
    // Whether this machine's own answers to its multicast requests come back to it; on by
    // default.
    void setMulticastLoop(bool on);

    // The result of a send: sent; blocked by a full send buffer (wait for writability and try
    // again); pushed back by the kernel for lack of room further down, mostly a full neighbour
    // table, or turned back by ICMP errors still queued on the socket, neither of which a
    // readiness event announces (wait a little and try again); or failed with an error number.
    struct SendResult {
        enum class Status { sent, blocked, pushedBack, failed };
        Status status = Status::sent;
        int error = 0;
    };
    // Sends one datagram. A socket error left pending by an earlier ICMP error makes the send
    // fail with that stale error (which the kernel clears as it reports it) and send nothing,
    // so a send failing with an error an ICMP message can cause is retried once.
    SendResult send(std::span<const std::uint8_t> datagram, const ProbeAddress& target);

    // A received message that concerns an echo request, with its sender and the monotonic time
    // (nanoseconds, steady clock) the kernel received it.
    struct Message {
        ICMPPacket::Reply reply;
        ProbeAddress from;
        std::uint64_t receivedAt = 0;
    };
    // `skipped`: something was read that concerns none of our requests. `failed`: the receive
    // failed, typically with a stale socket error left by an ICMP error, which the call has
    // cleared while the queued datagrams are still there.
    enum class Read { message, skipped, failed, empty };
    // Reads one entry of the error queue (ping sockets; raw sockets get errors as datagrams).
    Read readError(std::optional<Message>& out);
    Read readDatagram(std::optional<Message>& out);

  private:
    ICMPSocket(asio::posix::stream_descriptor descriptor, ProbeAddress::Family family, Kind kind);
    int fd() { return descriptor_.native_handle(); }

    asio::posix::stream_descriptor descriptor_;
    ProbeAddress::Family family_;
    Kind kind_;
    std::optional<int> ttl_;
    std::optional<bool> dontFragment_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace korvel
