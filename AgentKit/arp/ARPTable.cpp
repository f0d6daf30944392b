// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/arp/ARPTable.h"

#include "ProbeKit/neighbours/NetlinkSocket.h"
#include "SubnetKit/addresses/MACAddress.h"

#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

namespace korvel::ARPTable {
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

// Splits at single spaces, dropping empty pieces.
std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ') continue;
        if (i > start) pieces.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return pieces;
}

std::optional<ARPRecord> parseLine(std::string_view line) {
    auto open = line.find('(');
    if (open == std::string_view::npos) return std::nullopt;
    auto close = line.find(')', open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    auto at = line.find(" at ", close + 1);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view ip = line.substr(open + 1, close - open - 1);
    if (!IPv4::parse(ip)) return std::nullopt;

    std::string_view rest = line.substr(at + 4);
    auto restWords = words(rest);
    auto mac = MACAddress::normalize(restWords.empty() ? std::string_view() : restWords.front());
    if (!mac || *mac == "ff:ff:ff:ff:ff:ff") return std::nullopt;

    ARPRecord record{std::string(ip), *mac, std::nullopt, std::nullopt};
    if (auto on = rest.find(" on "); on != std::string_view::npos) {
        auto interfaceWords = words(rest.substr(on + 4));
        if (!interfaceWords.empty()) record.interface = std::string(interfaceWords.front());
    }
    return record;
}

}  // namespace

ARPRecord record(const NeighbourMessages::CompleteNeighbour& neighbour) {
    ARPRecord result;
    result.ip = neighbour.address.description();
    // Never empty: complete() has already refused the all-zero address.
    result.mac = MACAddress::normalize(MACAddress::format(neighbour.hardwareAddress)).value_or("");
    char name[IF_NAMESIZE];
    if (neighbour.interfaceIndex > 0 &&
        if_indextoname(static_cast<unsigned>(neighbour.interfaceIndex), name)) {
        result.interface = name;
    }
    return result;
}

std::vector<ARPRecord> read() {
    auto neighbours = dumpNeighbours();
    if (!neighbours) return {};
    std::vector<ARPRecord> records;
    for (const auto& neighbour : *neighbours) {
        if (neighbour.messageType != RTM_NEWNEIGH) continue;
        if (auto entry = NeighbourMessages::complete(neighbour)) records.push_back(record(*entry));
    }
    return records;
}

std::vector<ARPRecord> parse(std::string_view text) {
    std::vector<ARPRecord> records;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty()) continue;
        if (auto entry = parseLine(line)) records.push_back(std::move(*entry));
    }
    return records;
}

std::vector<ARPRecord> merge(std::vector<ARPRecord> current, const std::vector<ARPRecord>& seen) {
    using Key = std::pair<std::string, std::optional<std::string>>;
    std::set<Key> present;
    for (const auto& entry : current) present.insert({entry.ip, entry.interface});
    for (const auto& entry : seen) {
        if (present.insert({entry.ip, entry.interface}).second) current.push_back(entry);
    }
    return current;
}

}  // namespace korvel::ARPTable
