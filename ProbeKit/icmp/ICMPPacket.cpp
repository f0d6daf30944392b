// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/icmp/ICMPPacket.h"

#include <linux/errqueue.h>

namespace korvel::ICMPPacket {

namespace {

// Does no bounds check, here as in read32 and write16: the caller must have made sure that the
// whole field lies within the bytes.
std::uint16_t read16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>(bytes[offset] << 8 | bytes[offset + 1]);
}

std::uint32_t read32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    // Each byte is widened before its shift; left to promote to int, a first byte of 0x80 or more
    // would be shifted into the sign bit.
    return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
           std::uint32_t{bytes[offset + 2]} << 8 | bytes[offset + 3];
}

void write16(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint16_t value) {
    bytes[offset] = static_cast<std::uint8_t>(value >> 8);
    bytes[offset + 1] = static_cast<std::uint8_t>(value);
}

std::optional<int> nonZero(std::uint32_t mtu) {
    if (mtu == 0) return std::nullopt;
    return static_cast<int>(mtu);
}

// The sequence, identifier and token of our echo request as embedded in an error message:
// the offending datagram starts at byte 8, behind the error's own header.
std::optional<Reply> embeddedRequest(std::span<const std::uint8_t> message, bool v6) {
    constexpr std::size_t errorHeader = 8;
    // The extra byte is the first one of the quoted datagram, which the next line reads to learn
    // the header's length.
    if (message.size() < errorHeader + 1) return std::nullopt;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes, 0x46 gives 24 with one
    // word of options.
    std::size_t ipHeader = v6 ? 40 : (message[errorHeader] & 0x0F) * 4u;
    // A count below 5 would place the request inside the IP header itself.
    if (!v6 && ipHeader < 20) return std::nullopt;
    std::size_t request = errorHeader + ipHeader;
    if (message.size() < request + 8) return std::nullopt;
    if (message[request] != (v6 ? echoRequestV6 : echoRequestV4)) return std::nullopt;
    // The kind still has its default, echoReply, so each caller must set it before the reply goes
    // out.
    Reply reply;
    reply.identifier = read16(message, request + 4);
    reply.sequence = read16(message, request + 6);
    // An IPv4 error may quote as little as 8 bytes behind the IP header, which ends just before
    // the token. With a 20-byte header the request starts at byte 28: 36 bytes are enough for a
    // result, 40 for one with a token.
    if (message.size() >= request + 12) reply.token = read32(message, request + 8);
    return reply;
}

// Callers have already checked for the 8 header bytes; only the token depends on the length.
std::optional<Reply> echoReply(std::span<const std::uint8_t> message) {
    Reply reply;
    reply.kind = Reply::Kind::echoReply;
    reply.identifier = read16(message, 4);
    reply.sequence = read16(message, 6);
    if (message.size() >= 12) reply.token = read32(message, 8);
    return reply;
}

std::optional<Reply> withKind(std::optional<Reply> reply, Reply::Kind kind) {
    if (reply) reply->kind = kind;
    return reply;
}

}  // namespace

std::uint16_t internetChecksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    std::size_t i = 0;
    // Written as i + 1 < size because size - 1 would wrap around for empty input, whose checksum
    // comes out as 0xFFFF.
    for (; i + 1 < bytes.size(); i += 2) sum += read16(bytes, i);
    if (i < bytes.size()) sum += std::uint32_t{bytes[i]} << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // One fold can carry again, hence the loop: 0x2FFFF becomes 0x10001, then 0x0002, and the
    // result is 0xFFFD.
    return static_cast<std::uint16_t>(~sum);
}

std::size_t payloadLength(int payloadSize) {
    // Compared as int before the cast, so a negative size gives 8 instead of a huge length. The
    // minimum also leaves room for the token.
    return payloadSize >= 9 ? static_cast<std::size_t>(payloadSize) : 8;
}

std::vector<std::uint8_t> echoRequest(ProbeAddress::Family family, std::uint16_t identifier,
                                      std::uint16_t sequence, std::uint32_t token,
                                      int payloadSize) {
    std::size_t payload = payloadLength(payloadSize);
    std::vector<std::uint8_t> bytes(8 + payload);
    bool v6 = family == ProbeAddress::Family::v6;
    bytes[0] = v6 ? echoRequestV6 : echoRequestV4;
    bytes[1] = 0;
    write16(bytes, 4, identifier);
    write16(bytes, 6, sequence);
    write16(bytes, 8, static_cast<std::uint16_t>(token >> 16));
    write16(bytes, 10, static_cast<std::uint16_t>(token));
    // Starts at 4 to keep the token just written; payload byte 300 holds 44.
    for (std::size_t i = 4; i < payload; ++i) bytes[8 + i] = static_cast<std::uint8_t>(i % 256);
    // Must come last: the sum covers every other byte, and needs its own field still zero from the
    // vector's construction.
    if (!v6) write16(bytes, 2, internetChecksum(bytes));
    return bytes;
}

std::optional<Reply> classifyIPv4Datagram(std::span<const std::uint8_t> datagram) {
    if (datagram.size() < 20) return std::nullopt;
    std::size_t header = (datagram[0] & 0x0F) * 4u;
    // Leaves at least 8 bytes behind the header, options included, for the ICMP message.
    if (header < 20 || datagram.size() < header + 8) return std::nullopt;
    auto reply = classifyICMPv4(datagram.subspan(header));
    // An error's outer header was written by the reporting router, so its TTL says nothing about
    // an echo reply's path.
    if (reply && reply->kind == Reply::Kind::echoReply) reply->ttl = datagram[8];
    return reply;
}

std::optional<Reply> classifyICMPv4(std::span<const std::uint8_t> message) {
    if (message.size() < 8) return std::nullopt;
    std::uint8_t type = message[0], code = message[1];
    switch (type) {
        case echoReplyV4:
            if (code != 0) return std::nullopt;
            return echoReply(message);
        case 11:
            return withKind(embeddedRequest(message, false), Reply::Kind::timeExceeded);
        case 3: {
            auto reply = embeddedRequest(message, false);
            if (!reply) return std::nullopt;
            if (code == 4) {
                reply->kind = Reply::Kind::tooBig;
                // The next-hop MTU fills only bytes 6 and 7 here, 0x05DC being 1500, while ICMPv6
                // uses all of bytes 4 to 7. Zero means the router did not state one.
                reply->mtu = nonZero(read16(message, 6));
            } else {
                reply->kind = Reply::Kind::unreachable;
                reply->code = code;
            }
            return reply;
        }
        default:
            return std::nullopt;
    }
}

std::optional<Reply> classifyICMPv6(std::span<const std::uint8_t> message) {
    if (message.size() < 8) return std::nullopt;
    std::uint8_t type = message[0], code = message[1];
    switch (type) {
        case echoReplyV6:
            return echoReply(message);
        // The type numbers differ between the families: 3 is "unreachable" in ICMPv4 but "time
        // exceeded" in ICMPv6.
        case 1: {
            auto reply = withKind(embeddedRequest(message, true), Reply::Kind::unreachable);
            if (reply) reply->code = code;
            return reply;
        }
        case 2: {
            auto reply = withKind(embeddedRequest(message, true), Reply::Kind::tooBig);
            if (reply) reply->mtu = nonZero(read32(message, 4));
            return reply;
        }
        case 3:
            return withKind(embeddedRequest(message, true), Reply::Kind::timeExceeded);
        default:
            return std::nullopt;
    }
}

std::optional<Reply> classifyQueuedError(ProbeAddress::Family family, const QueuedError& error,
                                         std::span<const std::uint8_t> quotedRequest) {
    bool v6 = family == ProbeAddress::Family::v6;
    // Type and code are ICMP values only for this origin; errors raised by the local kernel carry
    // another one and are dropped.
    if (error.origin != (v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP)) return std::nullopt;
    // The quote starts at the ICMP header, with no IP header to skip, so the fields sit at the
    // same offsets as in echoRequest.
    if (quotedRequest.size() < 8 || quotedRequest[0] != (v6 ? echoRequestV6 : echoRequestV4)) {
        return std::nullopt;
    }
    Reply reply;
    reply.identifier = read16(quotedRequest, 4);
    reply.sequence = read16(quotedRequest, 6);
    if (quotedRequest.size() >= 12) reply.token = read32(quotedRequest, 8);

    using Kind = Reply::Kind;
    // The test for code 4 has to precede the general one for type 3, which would otherwise report
    // "too big" as unreachable.
    if (!v6 && error.type == 11) {
        reply.kind = Kind::timeExceeded;
    } else if (!v6 && error.type == 3 && error.code == 4) {
        reply.kind = Kind::tooBig;
        reply.mtu = nonZero(error.info);
    } else if (!v6 && error.type == 3) {
        reply.kind = Kind::unreachable;
        reply.code = error.code;
    } else if (v6 && error.type == 3) {
        reply.kind = Kind::timeExceeded;
    } else if (v6 && error.type == 2) {
        reply.kind = Kind::tooBig;
        reply.mtu = nonZero(error.info);
    } else if (v6 && error.type == 1) {
        reply.kind = Kind::unreachable;
        reply.code = error.code;
    } else {
        return std::nullopt;
    }
    return reply;
}

bool answersOurRequest(const Reply& reply, bool sharedSocket, std::uint16_t identifier,
                       std::uint32_t token) {
    // An absent token compares unequal to any value, so an echo reply too short to carry one is
    // rejected on both kinds of socket.
    if (reply.kind == Reply::Kind::echoReply && reply.token != token) return false;
    if (!sharedSocket) return true;
    // A short quote without a token passes on the identifier alone.
    return reply.identifier == identifier && (!reply.token || reply.token == token);
}

}  // namespace korvel::ICMPPacket
