// SPDX-License-Identifier: Apache-2.0
// Classification of what an ICMP socket receives (datagrams of raw and ping sockets of both
// families, error-queue entries) and of the sender's socket address: never crashes, and every
// classified reply is consistent with the bytes it came from.
//
// Byte 0 selects the reader; for error-queue entries bytes 1-7 are origin, type, code and the
// 32-bit info, the rest is the quoted request.
#include "ProbeKit/addressing/ProbeAddress.h"
#include "ProbeKit/icmp/ICMPPacket.h"

#include <cstdint>
#include <cstdlib>
#include <span>

using namespace korvel;
using Kind = ICMPPacket::Reply::Kind;

namespace {

void check(const std::optional<ICMPPacket::Reply>& reply) {
    if (!reply) return;
    if (reply->kind != Kind::echoReply && reply->ttl) std::abort();
    if (reply->kind != Kind::tooBig && reply->mtu) std::abort();
    if (reply->mtu && *reply->mtu == 0) std::abort();
    if (reply->kind != Kind::unreachable && reply->code != 0) std::abort();
    if (reply->code < 0 || reply->code > 255) std::abort();
    if (reply->ttl && (*reply->ttl < 0 || *reply->ttl > 255)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);
    switch (data[0] % 6) {
        case 0:
            check(ICMPPacket::classifyIPv4Datagram(bytes));
            break;
        case 1:
            check(ICMPPacket::classifyICMPv4(bytes));
            break;
        case 2:
            check(ICMPPacket::classifyICMPv6(bytes));
            break;
        case 3:
        case 4: {
            if (bytes.size() < 7) return 0;
            ICMPPacket::QueuedError error{bytes[0], bytes[1], bytes[2],
                                          std::uint32_t{bytes[3]} << 24 |
                                              std::uint32_t{bytes[4]} << 16 |
                                              std::uint32_t{bytes[5]} << 8 | bytes[6]};
            auto family = data[0] % 6 == 3 ? ProbeAddress::Family::v4 : ProbeAddress::Family::v6;
            auto reply = ICMPPacket::classifyQueuedError(family, error, bytes.subspan(7));
            check(reply);
            if (reply && reply->mtu && static_cast<std::uint32_t>(*reply->mtu) != error.info)
                std::abort();
            break;
        }
        default: {
            auto address = ProbeAddress::fromSocketAddress(bytes);
            if (address && (address->storage.size() != bytes.size() || address->text.empty()))
                std::abort();
            break;
        }
    }
    return 0;
}
