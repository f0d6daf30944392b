// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvel {

// Echo requests as the prober sends them, and the classification of what comes back. Pure
// functions of their bytes: every input, however malformed, gives a result or nothing.
namespace ICMPPacket {

constexpr std::uint8_t echoRequestV4 = 8;
constexpr std::uint8_t echoReplyV4 = 0;
constexpr std::uint8_t echoRequestV6 = 128;
constexpr std::uint8_t echoReplyV6 = 129;

// The Internet checksum (RFC 1071): the one's complement of the one's-complement sum of the
// big-endian 16-bit words, an odd last byte padded with zero.
std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes);

// Bytes of echo payload for a wanted payload size: the size itself from 9 on, otherwise 8.
std::size_t payloadLength(int payloadSize);

// An echo request: type, code 0, checksum (IPv4: computed; IPv6: 0, the kernel fills it),
// identifier, sequence, then the payload whose byte i (from 0) is i mod 256, except that bytes
// 0-3 hold the token. All fields big-endian.
std::vector<std::uint8_t> echoRequest(ProbeAddress::Family family, std::uint16_t identifier,
                                      std::uint16_t sequence, std::uint32_t token, int payloadSize);

// A received message that concerns one of our echo requests.
struct Reply {
    enum class Kind { echoReply, timeExceeded, unreachable, tooBig };

    Kind kind = Kind::echoReply;
    std::uint16_t sequence = 0;
    // Of the echo reply, or of our request as quoted by an error.
    std::uint16_t identifier = 0;
    // Echo replies: the first four payload bytes; errors: those of the quoted request, when the
    // quote is long enough.
    std::optional<std::uint32_t> token;
    std::optional<int> ttl;  // echo replies with an IPv4 header
    int code = 0;            // unreachable
    std::optional<int> mtu;  // tooBig, when reported as non-zero

    bool operator==(const Reply&) const = default;
};

// An IPv4 datagram with its IPv4 header in front, as a raw socket delivers it. An echo reply
// carries the header's TTL.
std::optional<Reply> classifyIPv4Datagram(std::span<const std::uint8_t> datagram);

// An ICMPv4 message without IP header, as a ping socket delivers it. No TTL: it comes from a
// control message.
std::optional<Reply> classifyICMPv4(std::span<const std::uint8_t> message);

// An ICMPv6 message (sockets never deliver the IPv6 header).
std::optional<Reply> classifyICMPv6(std::span<const std::uint8_t> message);

// An entry of a ping socket's error queue: the extended error's fields and the data, which is
// our own echo request as the reporting router quoted it.
struct QueuedError {
    std::uint8_t origin = 0;  // SO_EE_ORIGIN_*
    std::uint8_t type = 0;
    std::uint8_t code = 0;
    std::uint32_t info = 0;  // the next-hop MTU for "too big"
};
std::optional<Reply> classifyQueuedError(ProbeAddress::Family family, const QueuedError& error,
                                         std::span<const std::uint8_t> quotedRequest);

// Whether `reply` answers one of our requests, sent with `identifier` and `token`. An echo reply
// must carry the token; errors need none. A ping socket receives only its own messages, under an
// identifier the kernel chose. A raw socket sees those of every process (`sharedSocket`): there
// the identifier must be ours too, and so must a quoted token.
bool answersOurRequest(const Reply& reply, bool sharedSocket, std::uint16_t identifier,
                       std::uint32_t token);

}  // namespace ICMPPacket

}  // namespace korvel
