// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/neighbours/NeighbourMessages.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace korvel::NeighbourMessages {
namespace {

// Reads a structure from possibly unaligned bytes.
template <class T>
T read(std::span<const std::uint8_t> bytes) {
    T value;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

constexpr std::size_t align(std::size_t length) {
    return NLMSG_ALIGN(length);
}

// The neighbour in one message's payload, or nothing when the payload is malformed.
std::optional<Neighbour> neighbourFrom(std::uint16_t messageType,
                                       std::span<const std::uint8_t> payload) {
    if (payload.size() < sizeof(ndmsg)) return std::nullopt;
    auto header = read<ndmsg>(payload);
    Neighbour neighbour;
    neighbour.messageType = messageType;
    neighbour.family = header.ndm_family;
    neighbour.interfaceIndex = header.ndm_ifindex;
    neighbour.state = header.ndm_state;
    neighbour.type = header.ndm_type;

    auto attributes = payload.subspan(std::min(payload.size(), align(sizeof(ndmsg))));
    while (attributes.size() >= sizeof(rtattr)) {
        auto attribute = read<rtattr>(attributes);
        if (attribute.rta_len < sizeof(rtattr) || attribute.rta_len > attributes.size())
            return std::nullopt;
        auto data = attributes.subspan(RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        // The kernel sets a flag bit in some attribute types; the type is the low bits.
        switch (attribute.rta_type & NLA_TYPE_MASK) {
            case NDA_DST:
                neighbour.destination.emplace(data.begin(), data.end());
                break;
            case NDA_LLADDR:
                neighbour.hardwareAddress.emplace(data.begin(), data.end());
                break;
            default:
                break;
        }
        attributes = attributes.subspan(
            std::min(attributes.size(), static_cast<std::size_t>(RTA_ALIGN(attribute.rta_len))));
    }
    return neighbour;
}

// The kernel sends 0 (an acknowledgement) or a negated errno; anything else, INT_MIN
// included (which cannot be negated), is a malformed reply.
int errnoFromErrorField(int field) {
    if (field == 0) return 0;
    if (field < 0 && field != std::numeric_limits<int>::min()) return -field;
    return EPROTO;
}

}  // namespace

Batch walk(std::span<const std::uint8_t> bytes) {
    Batch batch;
    while (bytes.size() >= sizeof(nlmsghdr)) {
        auto header = read<nlmsghdr>(bytes);
        if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > bytes.size()) {
            batch.truncated = true;
            return batch;
        }
        auto payload = bytes.subspan(NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN);
        switch (header.nlmsg_type) {
            case NLMSG_DONE:
                batch.done = true;
                return batch;
            case NLMSG_ERROR:
                if (payload.size() < sizeof(int)) {
                    batch.truncated = true;
                } else {
                    batch.error = errnoFromErrorField(read<int>(payload));
                }
                return batch;
            case RTM_NEWNEIGH:
            case RTM_DELNEIGH:
                if (auto neighbour = neighbourFrom(header.nlmsg_type, payload)) {
                    batch.neighbours.push_back(std::move(*neighbour));
                }
                break;
            default:
                break;
        }
        bytes = bytes.subspan(std::min(bytes.size(), align(header.nlmsg_len)));
    }
    return batch;
}

namespace {

// The hardware address of an entry of `family` whose link-layer address is known: a state that
// says so, a destination of `addressBytes`, and six bytes that are neither broadcast nor zero.
std::optional<std::array<std::uint8_t, 6>> usableHardwareAddress(const Neighbour& neighbour,
                                                                 std::uint8_t family,
                                                                 std::size_t addressBytes) {
    constexpr std::uint16_t completeStates =
        NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE | NUD_PERMANENT | NUD_NOARP;
    if (neighbour.family != family || !(neighbour.state & completeStates)) return std::nullopt;
    if (neighbour.state & (NUD_INCOMPLETE | NUD_FAILED)) return std::nullopt;
    if (!neighbour.destination || neighbour.destination->size() != addressBytes)
        return std::nullopt;
    if (!neighbour.hardwareAddress || neighbour.hardwareAddress->size() != 6) return std::nullopt;
    std::array<std::uint8_t, 6> hardware{};
    std::copy_n(neighbour.hardwareAddress->begin(), 6, hardware.begin());
    constexpr std::array<std::uint8_t, 6> broadcast{0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (hardware == broadcast || hardware == std::array<std::uint8_t, 6>{}) return std::nullopt;
    return hardware;
}

}  // namespace

std::optional<CompleteNeighbour> complete(const Neighbour& neighbour) {
    auto hardware = usableHardwareAddress(neighbour, AF_INET, 4);
    if (!hardware) return std::nullopt;
    const auto& d = *neighbour.destination;
    CompleteNeighbour result;
    result.address = IPv4((std::uint32_t{d[0]} << 24) | (std::uint32_t{d[1]} << 16) |
                          (std::uint32_t{d[2]} << 8) | d[3]);
    result.interfaceIndex = neighbour.interfaceIndex;
    result.hardwareAddress = *hardware;
    return result;
}

std::optional<CompleteIPv6Neighbour> completeIPv6(const Neighbour& neighbour) {
    auto hardware = usableHardwareAddress(neighbour, AF_INET6, 16);
    if (!hardware) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(neighbour.destination->begin(), 16, bytes.begin());
    IPv6 address = IPv6::fromBytes(bytes);
    if (address.scope() == IPv6Scope::multicast || address == IPv6()) return std::nullopt;
    CompleteIPv6Neighbour result;
    result.address = address;
    result.interfaceIndex = neighbour.interfaceIndex;
    result.hardwareAddress = *hardware;
    return result;
}

}  // namespace korvel::NeighbourMessages
