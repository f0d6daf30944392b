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

std::vector<std::uint8_t> dumpRequest() {
    struct {
        nlmsghdr header;
        ndmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ndm_family = AF_INET;
    std::vector<std::uint8_t> bytes(request.header.nlmsg_len);
    std::memcpy(bytes.data(), &request, bytes.size());
    return bytes;
}

// Every neighbour message of one IPv4 dump, or nothing when the dump fails.
std::optional<std::vector<NeighbourMessages::Neighbour>> dumpNeighbours() {
    auto socket = NetlinkSocket::open();
    if (!socket) return std::nullopt;
    socket->setReceiveTimeout(kReceiveTimeoutMs);
    if (!socket->send(dumpRequest())) return std::nullopt;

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

}  // namespace

LANNeighbour entry(const NeighbourMessages::CompleteNeighbour& neighbour) {
    LANNeighbour result;
    result.address = neighbour.address;
    // Never empty: complete() has already refused the all-zero address.
    result.mac = MACAddress::normalize(MACAddress::format(neighbour.hardwareAddress)).value_or("");
    char name[IF_NAMESIZE];
    if (neighbour.interfaceIndex > 0 &&
        if_indextoname(static_cast<unsigned>(neighbour.interfaceIndex), name)) {
        result.interface = name;
    }
    return result;
}

std::vector<LANNeighbour> read() {
    auto neighbours = dumpNeighbours();
    if (!neighbours) return {};
    std::vector<LANNeighbour> entries;
    for (const auto& neighbour : *neighbours) {
        if (neighbour.messageType != RTM_NEWNEIGH) continue;
        if (auto complete = NeighbourMessages::complete(neighbour)) {
            entries.push_back(entry(*complete));
        }
    }
    return entries;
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
