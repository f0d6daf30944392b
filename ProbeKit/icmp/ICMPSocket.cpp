// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/icmp/ICMPSocket.h"

#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

namespace korvel {

namespace {

constexpr std::size_t datagramBytes = 65535;

void setOption(int fd, int level, int name, int value) {
    (void)::setsockopt(fd, level, name, &value, sizeof value);
}

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

// The errors the kernel makes of ICMP messages (icmp_err_convert, icmpv6_err_convert, time
// exceeded, parameter problem). A queued ICMP error leaves one of them pending on the socket,
// and the next send fails with it without sending anything.
bool isICMPDerived(int error) {
    switch (error) {
        case ENETUNREACH:
        case EHOSTUNREACH:
        case EHOSTDOWN:
        case ENONET:
        case ENOPROTOOPT:
        case ECONNREFUSED:
        case EMSGSIZE:
        case EOPNOTSUPP:
        case EACCES:
        case EPROTO:
            return true;
        default:
            return false;
    }
}

// The errors that unreachable hosts and networks leave on a socket.
bool isUnreachable(int error) {
    return error == EHOSTUNREACH || error == ENETUNREACH || error == EHOSTDOWN || error == ENONET;
}

// Raw sockets see every ICMP message of the namespace; let through only the types that can
// concern our requests: echo reply and the three errors.
void passOnlyReplies(int fd, ProbeAddress::Family family) {
    if (family == ProbeAddress::Family::v4) {
        icmp_filter filter{};
        filter.data =
            ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED));
        (void)::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    } else {
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_DST_UNREACH, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_PACKET_TOO_BIG, &filter);
        ICMP6_FILTER_SETPASS(ICMP6_TIME_EXCEEDED, &filter);
        (void)::setsockopt(fd, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
    }
}

std::span<const std::uint8_t> bytesOf(const void* data, std::size_t size) {
    return {static_cast<const std::uint8_t*>(data), size};
}

// Where one recvmsg call puts the sender's address, the ancillary data and the datagram. The
// header points into the area itself, so it stays where it was made.
struct ReceiveArea {
    explicit ReceiveArea(std::vector<std::uint8_t>& datagram)
        : data{datagram.data(), datagram.size()} {
        message.msg_name = &name;
        message.msg_namelen = sizeof name;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
    }
    ReceiveArea(const ReceiveArea&) = delete;
    ReceiveArea& operator=(const ReceiveArea&) = delete;

    sockaddr_storage name{};
    alignas(cmsghdr) std::uint8_t control[512];
    iovec data;
    msghdr message{};
};

std::uint64_t nanosecondsOf(const timespec& time) {
    return static_cast<std::uint64_t>(time.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(time.tv_nsec);
}

// When the kernel received the message, on the steady clock. The kernel stamps it on arrival
// (SO_TIMESTAMPNS), long before a busy I/O thread may get to read it; the stamp is wall-clock
// time, so its age is measured on the wall clock and taken off the steady clock's now. A stamp
// from the future (the wall clock was set back meanwhile) or a missing one counts as now.
std::uint64_t receptionTime(msghdr& message) {
    auto steadyNow =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                       std::chrono::steady_clock::now().time_since_epoch())
                                       .count());
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS ||
            c->cmsg_len < CMSG_LEN(sizeof(timespec))) {
            continue;
        }
        timespec stamp;
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        timespec wallNow{};
        ::clock_gettime(CLOCK_REALTIME, &wallNow);
        std::uint64_t stamped = nanosecondsOf(stamp);
        std::uint64_t wall = nanosecondsOf(wallNow);
        if (stamped == 0 || stamped > wall) return steadyNow;
        std::uint64_t age = wall - stamped;
        return age < steadyNow ? steadyNow - age : steadyNow;
    }
    return steadyNow;
}

}  // namespace

ICMPSocket::ICMPSocket(asio::posix::stream_descriptor descriptor, ProbeAddress::Family family,
                       Kind kind)
    : descriptor_(std::move(descriptor)), family_(family), kind_(kind), buffer_(datagramBytes) {}

Expected<ICMPSocket, ProbeError> ICMPSocket::open(const asio::any_io_executor& executor,
                                                  ProbeAddress::Family family, Kind kind,
                                                  int sendBufferBytes) {
    bool v6 = family == ProbeAddress::Family::v6;
    int type =
        (kind == Kind::ping ? int{SOCK_DGRAM} : int{SOCK_RAW}) | SOCK_NONBLOCK | SOCK_CLOEXEC;
    int protocol = v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP};
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, type, protocol);
    if (fd < 0) return ProbeError::socket(errno);

    asio::posix::stream_descriptor descriptor(executor);
    asio::error_code error;
    descriptor.assign(fd, error);
    if (error) {
        ::close(fd);
        return ProbeError::socket(error.value());
    }

    setOption(fd, SOL_SOCKET, SO_RCVBUF, defaultBufferBytes);
    setOption(fd, SOL_SOCKET, SO_SNDBUF, sendBufferBytes);
    // Round-trip times end when the kernel received the answer, not when a thread read it.
    setOption(fd, SOL_SOCKET, SO_TIMESTAMPNS, 1);
    if (kind == Kind::ping) {
        // Without RECVERR a ping socket drops ICMP errors silently. Raw sockets get them as
        // datagrams anyway, and would get them twice with RECVERR on.
        if (v6) {
            setOption(fd, IPPROTO_IPV6, IPV6_RECVERR, 1);
        } else {
            setOption(fd, IPPROTO_IP, IP_RECVERR, 1);
        }
        // Ping sockets deliver IPv4 replies without their header; the TTL comes separately.
        if (!v6) setOption(fd, IPPROTO_IP, IP_RECVTTL, 1);
    } else {
        passOnlyReplies(fd, family);
    }
    return ICMPSocket(std::move(descriptor), family, kind);
}

void ICMPSocket::close() {
    asio::error_code ignored;
    descriptor_.close(ignored);
}

void ICMPSocket::setTTL(int ttl) {
    if (ttl_ == ttl) return;
    bool v6 = family_ == ProbeAddress::Family::v6;
    int level = v6 ? IPPROTO_IPV6 : IPPROTO_IP;
    int name = v6 ? IPV6_UNICAST_HOPS : IP_TTL;
    ttl_ =
        ::setsockopt(fd(), level, name, &ttl, sizeof ttl) == 0 ? std::optional(ttl) : std::nullopt;
}

void ICMPSocket::setDontFragment(bool on) {
    if (dontFragment_ == on) return;
    // Linux has no IP_DONTFRAG. PROBE sets DF on every packet and checks only the interface
    // MTU, never the cached path MTU, so every oversized probe reaches the bottleneck router and
    // draws its own report. DONT clears DF and lets routers fragment.
    bool ok;
    if (family_ == ProbeAddress::Family::v4) {
        int mode = on ? IP_PMTUDISC_PROBE : IP_PMTUDISC_DONT;
        ok = ::setsockopt(fd(), IPPROTO_IP, IP_MTU_DISCOVER, &mode, sizeof mode) == 0;
    } else {
        int mode = on ? IPV6_PMTUDISC_PROBE : IPV6_PMTUDISC_WANT;
        int dontFragment = on ? 1 : 0;
        ok = ::setsockopt(fd(), IPPROTO_IPV6, IPV6_MTU_DISCOVER, &mode, sizeof mode) == 0;
        ok = ::setsockopt(fd(), IPPROTO_IPV6, IPV6_DONTFRAG, &dontFragment, sizeof dontFragment) ==
                 0 &&
             ok;
    }
    dontFragment_ = ok ? std::optional(on) : std::nullopt;
}

bool ICMPSocket::bindTo(const ProbeAddress& source) {
    socklen_t length =
        source.family == ProbeAddress::Family::v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (source.family != family_ || source.storage.size() < length) return false;
    return ::bind(fd(), reinterpret_cast<const sockaddr*>(source.storage.data()), length) == 0;
}

void ICMPSocket::setMulticastLoop(bool on) {
    if (family_ == ProbeAddress::Family::v6) {
        setOption(fd(), IPPROTO_IPV6, IPV6_MULTICAST_LOOP, on ? 1 : 0);
    } else {
        setOption(fd(), IPPROTO_IP, IP_MULTICAST_LOOP, on ? 1 : 0);
    }
}

ICMPSocket::SendResult ICMPSocket::send(std::span<const std::uint8_t> datagram,
                                        const ProbeAddress& target) {
    auto clearPendingError = [this] {
        int pending = 0;
        socklen_t length = sizeof pending;
        (void)::getsockopt(fd(), SOL_SOCKET, SO_ERROR, &pending, &length);
    };
    // A socket error set or errors queued: poll reports both as POLLERR.
    auto errorsWaiting = [this] {
        pollfd entry{fd(), 0, 0};
        return ::poll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0;
    };
    auto sendOnce = [&]() -> int {
        socklen_t length =
            target.family == ProbeAddress::Family::v6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
        if (target.storage.size() < length) return EINVAL;
        for (;;) {
            ssize_t sent =
                ::sendto(fd(), datagram.data(), datagram.size(), 0,
                         reinterpret_cast<const sockaddr*>(target.storage.data()), length);
            if (sent >= 0) return 0;
            if (errno != EINTR) return errno;
        }
    };
    // No check for a pending error first: the send itself reports one (and clears it), and
    // then goes once more. Other failures (a full neighbour table gives ENOBUFS) are not
    // retried: a second attempt would only repeat the kernel's work for nothing.
    int error = sendOnce();
    if (isICMPDerived(error)) {
        clearPendingError();
        error = sendOnce();
        // When a wide sweep's silent neighbours fail, the kernel queues their host-unreachable
        // errors by the hundred within a millisecond, and each one turns back the next send:
        // while errors wait to be read, such a failure is most likely theirs, so the send is
        // tried again once they are read. An error of the send's own stays when the queue is
        // empty. Not for EMSGSIZE: a send too large for the path fails by itself, and queues
        // its own error as it does.
        if (isUnreachable(error) && errorsWaiting()) return {SendResult::Status::pushedBack, error};
    }
    if (error == 0) return {SendResult::Status::sent, 0};
    // Ping sockets report a full send buffer as EAGAIN, which writability ends. ENOBUFS comes
    // from a full neighbour table (machine-wide, gc_thresh3: a wide sweep fills it with
    // unresolved addresses until the kernel gives up on them), and on raw sockets also from a
    // full send buffer, as they allocate without waiting. The socket stays writable meanwhile,
    // so only time helps.
    if (wouldBlock(error)) return {SendResult::Status::blocked, error};
    if (error == ENOBUFS) return {SendResult::Status::pushedBack, error};
    return {SendResult::Status::failed, error};
}

ICMPSocket::Read ICMPSocket::readError(std::optional<Message>& out) {
    out.reset();
    if (kind_ != Kind::ping) return Read::empty;
    ReceiveArea area(buffer_);
    auto& message = area.message;
    ssize_t length = ::recvmsg(fd(), &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (length < 0) return errno == EINTR ? Read::skipped : Read::empty;

    bool v6 = family_ == ProbeAddress::Family::v6;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        bool isError = v6 ? (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)
                          : (c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR);
        if (!isError || c->cmsg_len < CMSG_LEN(sizeof(sock_extended_err))) continue;
        sock_extended_err extended;
        std::memcpy(&extended, CMSG_DATA(c), sizeof extended);
        // The router that reported it follows the extended error.
        std::size_t offenderLength = c->cmsg_len - CMSG_LEN(sizeof extended);
        auto offender = ProbeAddress::fromSocketAddress(
            bytesOf(CMSG_DATA(c) + sizeof extended, offenderLength));
        auto reply = ICMPPacket::classifyQueuedError(
            family_, {extended.ee_origin, extended.ee_type, extended.ee_code, extended.ee_info},
            bytesOf(buffer_.data(), static_cast<std::size_t>(length)));
        if (!offender || !reply) return Read::skipped;
        out = Message{*reply, std::move(*offender), receptionTime(message)};
        return Read::message;
    }
    return Read::skipped;
}

ICMPSocket::Read ICMPSocket::readDatagram(std::optional<Message>& out) {
    out.reset();
    ReceiveArea area(buffer_);
    auto& message = area.message;
    ssize_t length = ::recvmsg(fd(), &message, MSG_DONTWAIT);
    if (length < 0) return wouldBlock(errno) ? Read::empty : Read::failed;

    auto from = ProbeAddress::fromSocketAddress(
        bytesOf(&area.name, std::min<std::size_t>(message.msg_namelen, sizeof area.name)));
    if (!from) return Read::skipped;
    auto datagram = bytesOf(buffer_.data(), static_cast<std::size_t>(length));
    std::optional<ICMPPacket::Reply> reply;
    if (family_ == ProbeAddress::Family::v6) {
        reply = ICMPPacket::classifyICMPv6(datagram);
    } else if (kind_ == Kind::raw) {
        reply = ICMPPacket::classifyIPv4Datagram(datagram);
    } else {
        reply = ICMPPacket::classifyICMPv4(datagram);
        if (reply && reply->kind == ICMPPacket::Reply::Kind::echoReply) {
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
                    c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                    int ttl;
                    std::memcpy(&ttl, CMSG_DATA(c), sizeof ttl);
                    reply->ttl = ttl;
                }
            }
        }
    }
    if (!reply) return Read::skipped;
    out = Message{*reply, std::move(*from), receptionTime(message)};
    return Read::message;
}

}  // namespace korvel
