// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/survey/NeighbourTable.h"

#include "ProbeKit/neighbours/NetlinkSocket.h"
#include "SubnetKit/addresses/MACAddress.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cstring>
#include <iterator>
#include <optional>
#include <set>
#include <span>
#include <utility>

namespace korvel::NeighbourTable {
namespace {

// The kernel answers a dump at once; the timeout only bounds a fault.
constexpr int kReceiveTimeoutMs = 5000;
constexpr std::size_t kReceiveBufferSize = 64 * 1024;

std::vector<std::uint8_t> dumpRequest(std::uint8_t family) {
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = family;
    std::vector<std::uint8_t> bytes(request.header.nlmsg_len);
    std::memcpy(bytes.data(), &request, bytes.size());
    return bytes;
}

// Every neighbour message of one dump of the table of `family`, or nothing when the dump fails.
std::optional<std::vector<NeighbourMessages::Neighbour>> dumpNeighbours(std::uint8_t family) {
    auto socket = NetlinkSocket::open();
    if (!socket) return std::nullopt;
    socket->setReceiveTimeout(kReceiveTimeoutMs);
    if (!socket->send(dumpRequest(family))) return std::nullopt;

    std::vector<NeighbourMessages::Neighbour> neighbours;
    std::vector<std::uint8_t> buffer(kReceiveBufferSize);
    for (;;) {
        auto received = socket->receive(buffer);
        if (received.error != 0 || received.size == 0) return std::nullopt;
        auto batch = NeighbourMessages::walk(std::span(buffer.data(), received.size));
        if (batch.error && *batch.error != 0) return std::nullopt;
        std::move(batch.neighbours.begin(), batch.neighbours.end(), std::back_inserter(neighbours));
        // A datagram cut short by the buffer, or a message cut short inside it, ends the read
        // with what came before.
        if (batch.done || batch.error || batch.truncated || received.truncated) return neighbours;
    }
}

std::optional<std::string> interfaceName(std::int32_t index) {
    char name[IF_NAMESIZE];
    if (index > 0 && if_indextoname(static_cast<unsigned>(index), name)) return std::string(name);
    return std::nullopt;
}

std::string normalizedMAC(const std::array<std::uint8_t, 6>& hardwareAddress) {
    // Never empty: the complete entries have refused the all-zero address.
    return MACAddress::normalize(MACAddress::format(hardwareAddress)).value_or("");
}

// The complete entries of one dump of the table of `family`, made by `complete`.
template <class Entry, class Complete>
std::vector<Entry> readTable(std::uint8_t family, Complete complete) {
    auto neighbours = dumpNeighbours(family);
    if (!neighbours) return {};
    std::vector<Entry> entries;
    for (const auto& neighbour : *neighbours) {
        if (neighbour.messageType != RTM_NEWNEIGH) continue;
        if (auto found = complete(neighbour)) entries.push_back(entry(*found));
    }
    return entries;
}

}  // namespace

LANNeighbour entry(const NeighbourMessages::CompleteNeighbour& neighbour) {
    return {neighbour.address, normalizedMAC(neighbour.hardwareAddress),
            interfaceName(neighbour.interfaceIndex)};
}

IPv6Neighbour entry(const NeighbourMessages::CompleteIPv6Neighbour& neighbour) {
    return {neighbour.address, normalizedMAC(neighbour.hardwareAddress),
            interfaceName(neighbour.interfaceIndex), false};
}

std::vector<LANNeighbour> read() {
    return readTable<LANNeighbour>(
        AF_INET, [](const auto& neighbour) { return NeighbourMessages::complete(neighbour); });
}

std::vector<IPv6Neighbour> readIPv6() {
    return readTable<IPv6Neighbour>(
        AF_INET6, [](const auto& neighbour) { return NeighbourMessages::completeIPv6(neighbour); });
}

std::vector<LANNeighbour> merge(std::vector<LANNeighbour> current,
                                const std::vector<LANNeighbour>& seen) {
    using Key = std::pair<std::uint32_t, std::optional<std::string>>;
    std::set<Key> present;
    for (const auto& neighbour : current) {
        present.insert({neighbour.address.rawValue, neighbour.interface});
    }
    for (const auto& neighbour : seen) {
        if (present.insert({neighbour.address.rawValue, neighbour.interface}).second) {
            current.push_back(neighbour);
        }
    }
    return current;
}

}  // namespace korvel::NeighbourTable
