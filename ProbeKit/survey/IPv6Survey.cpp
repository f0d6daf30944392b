// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/survey/IPv6Survey.h"

#include "ProbeKit/icmp/ICMPPacket.h"
#include "ProbeKit/icmp/ICMPSocket.h"
#include "ProbeKit/survey/NeighbourTable.h"
#include "platform/runtime/Blocking.h"
#include "platform/runtime/Seconds.h"

#include <net/if.h>
#include <netinet/in.h>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <tuple>

namespace korvel::IPv6Survey {
namespace {

// A request to all nodes that left, and the socket its answers come to.
struct Sent {
    ICMPSocket socket;
    std::string interface;
    unsigned index = 0;
    std::uint16_t identifier = 0;
    std::uint32_t token = 0;
};

// A drain stops after this many reads even if answers keep coming; a LAN segment holds far fewer
// devices.
constexpr int maxReadsPerSocket = 65536;

// How long a follow-up request may take to resolve its device: one round on the link, with
// room for a busy machine.
constexpr double resolveWait = 0.5;

ProbeAddress socketAddress(const IPv6& address, unsigned interfaceIndex, bool scoped) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    auto bytes = address.bytes();
    std::memcpy(&in6.sin6_addr, bytes.data(), bytes.size());
    if (scoped) in6.sin6_scope_id = interfaceIndex;
    return *ProbeAddress::fromSocketAddress(
        {reinterpret_cast<const std::uint8_t*>(&in6), sizeof in6});
}

const IPv6 allNodes = *IPv6::parse("ff02::1");

// An ICMPv6 socket: a ping socket, or a raw one where ping sockets are refused.
std::optional<ICMPSocket> openSocket(const asio::any_io_executor& executor) {
    for (auto kind : {ICMPSocket::Kind::ping, ICMPSocket::Kind::raw}) {
        auto opened = ICMPSocket::open(executor, ProbeAddress::Family::v6, kind);
        if (opened) return std::move(opened.value());
    }
    return std::nullopt;
}

// The request from `source` on `link`, or nothing when the system refuses it.
std::optional<Sent> sendFrom(const asio::any_io_executor& executor, const Link& link,
                             const IPv6& source, std::mt19937& random) {
    auto socket = openSocket(executor);
    if (!socket) return std::nullopt;
    // A link-local source is bound to its link; a global one is sent on the link by the
    // destination's scope.
    if (!socket->bindTo(
            socketAddress(source, link.index, source.scope() == IPv6Scope::linkLocal))) {
        return std::nullopt;
    }
    // This machine's own answer is of no interest.
    socket->setMulticastLoop(false);
    Sent sent{std::move(*socket), link.interface, link.index,
              static_cast<std::uint16_t>(random() % 0xffff + 1),
              static_cast<std::uint32_t>(random() | 1u)};
    auto request =
        ICMPPacket::echoRequest(ProbeAddress::Family::v6, sent.identifier, 1, sent.token, 0);
    auto result = sent.socket.send(request, socketAddress(allNodes, link.index, true));
    if (result.status != ICMPSocket::SendResult::Status::sent) return std::nullopt;
    return sent;
}

std::optional<IPv6> ipv6Of(const ProbeAddress& address) {
    if (address.family != ProbeAddress::Family::v6 || address.storage.size() < sizeof(sockaddr_in6))
        return std::nullopt;
    sockaddr_in6 in6;
    std::memcpy(&in6, address.storage.data(), sizeof in6);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &in6.sin6_addr, bytes.size());
    return IPv6::fromBytes(bytes);
}

// Reads what has come to the socket of `sent` (at `at`) and notes who answered its request.
void collectAnswers(Sent& sent, std::size_t at, std::map<Answer, std::size_t>& answered) {
    const bool shared = sent.socket.kind() == ICMPSocket::Kind::raw;
    std::optional<ICMPSocket::Message> message;
    for (int reads = 0; reads < maxReadsPerSocket; ++reads) {
        auto read = sent.socket.readDatagram(message);
        if (read == ICMPSocket::Read::empty) return;
        if (read != ICMPSocket::Read::message || !message) continue;
        const auto& reply = message->reply;
        if (reply.kind != ICMPPacket::Reply::Kind::echoReply ||
            !ICMPPacket::answersOurRequest(reply, shared, sent.identifier, sent.token)) {
            continue;
        }
        if (auto from = ipv6Of(message->from)) answered.emplace(Answer{*from, sent.interface}, at);
    }
}

}  // namespace

Expected<std::vector<Link>, InterfaceError> selectLinks(const std::vector<LocalIPv6>& addresses,
                                                        const std::optional<std::string>& interface,
                                                        bool (*exists)(const std::string& name)) {
    std::vector<Link> result;
    auto linkOf = [&](const std::string& name) -> Link& {
        for (auto& link : result) {
            if (link.interface == name) return link;
        }
        return result.emplace_back(Link{name, 0, {}});
    };
    for (const auto& local : addresses) {
        if (interface && local.interface != *interface) continue;
        auto address = IPv6::parse(local.address);
        if (!address) continue;
        auto scope = address->scope();
        if (scope == IPv6Scope::loopback || scope == IPv6Scope::multicast ||
            scope == IPv6Scope::unspecified || scope == IPv6Scope::ipv4Mapped) {
            continue;
        }
        auto& sources = linkOf(local.interface).sources;
        if (std::find(sources.begin(), sources.end(), *address) != sources.end()) continue;
        // Link-local first: the link is surveyed from it even when a global source fails.
        if (scope == IPv6Scope::linkLocal) {
            sources.insert(sources.begin(), *address);
        } else {
            sources.push_back(*address);
        }
    }
    // Only a link with a link-local address is an IPv6 link of the LAN (tunnels have none).
    std::erase_if(result, [](const Link& link) {
        return link.sources.empty() || link.sources.front().scope() != IPv6Scope::linkLocal;
    });
    if (interface && result.empty()) {
        return exists(*interface) ? InterfaceError::noIPv6 : InterfaceError::unknown;
    }
    return result;
}

Expected<std::vector<Link>, InterfaceError> links(const std::optional<std::string>& interface) {
    // Names longer than the kernel's limit or with a NUL name no interface; if_nametoindex
    // is not asked about them.
    auto exists = [](const std::string& name) {
        return !name.empty() && name.size() < IF_NAMESIZE && name.find('\0') == std::string::npos &&
               if_nametoindex(name.c_str()) != 0;
    };
    auto selected = selectLinks(LocalNetwork::ipv6Addresses(), interface, +exists);
    if (selected) {
        auto* found = &*selected;
        for (auto& link : *found) link.index = if_nametoindex(link.interface.c_str());
        std::erase_if(*found, [](const Link& link) { return link.index == 0; });
        if (interface && found->empty()) return InterfaceError::unknown;
    }
    return selected;
}

std::vector<IPv6Neighbour> neighbours(std::vector<IPv6Neighbour> table,
                                      const std::vector<Link>& surveyed,
                                      const std::set<Answer>& answered) {
    std::map<std::string, std::size_t> order;
    for (const auto& link : surveyed) order.emplace(link.interface, order.size());
    std::erase_if(table, [&](const IPv6Neighbour& entry) {
        return !entry.interface || !order.contains(*entry.interface);
    });
    // Devices (hardware address on an interface) that are listed with an address beyond their
    // link-local one.
    std::set<std::pair<std::string, std::string>> widerDevices;
    for (const auto& entry : table) {
        if (entry.address.scope() != IPv6Scope::linkLocal)
            widerDevices.insert({entry.mac, *entry.interface});
    }
    std::erase_if(table, [&](const IPv6Neighbour& entry) {
        return entry.address.scope() == IPv6Scope::linkLocal &&
               widerDevices.contains({entry.mac, *entry.interface});
    });
    for (auto& entry : table) entry.answered = answered.contains({entry.address, *entry.interface});
    std::stable_sort(table.begin(), table.end(), [&](const auto& a, const auto& b) {
        return std::tie(order[*a.interface], a.address) < std::tie(order[*b.interface], b.address);
    });
    // One entry per address and interface (the kernel has one; a table read twice has two).
    table.erase(std::unique(table.begin(), table.end(),
                            [](const auto& a, const auto& b) {
                                return a.address == b.address && a.interface == b.interface;
                            }),
                table.end());
    return table;
}

// GCC 12 pairs asio's frame allocation with the frame's own operator delete once it inlines
// this coroutine's ramp, and reports a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::optional<std::vector<IPv6Neighbour>>> survey(platform::Runtime& runtime,
                                                                  const std::vector<Link>& surveyed,
                                                                  const platform::TaskHandle& task,
                                                                  const double& wait) {
    auto executor = co_await asio::this_coro::executor;
    std::mt19937 random(std::random_device{}());
    std::vector<Sent> sent;
    for (const auto& link : surveyed) {
        for (const auto& source : link.sources) {
            if (auto request = sendFrom(executor, link, source, random)) {
                sent.push_back(std::move(*request));
            }
        }
    }
    asio::steady_timer pause(executor);
    pause.expires_after(platform::checkedSeconds(wait, "wait"));
    co_await pause.async_wait(asio::use_awaitable);
    if (task.isCancelled()) co_return std::nullopt;

    std::map<Answer, std::size_t> answeredBy;
    for (std::size_t i = 0; i < sent.size(); ++i) collectAnswers(sent[i], i, answeredBy);
    std::vector<IPv6Neighbour> table = co_await platform::runBlocking(
        runtime.workers(), [] { return NeighbourTable::readIPv6(); });
    if (task.isCancelled()) co_return std::nullopt;

    // A device that knew our hardware address already answered without resolving ours, so the
    // table may lack it. A unicast request makes our kernel resolve it.
    std::set<Answer> inTable;
    for (const auto& entry : table) {
        if (entry.interface) inTable.insert({entry.address, *entry.interface});
    }
    bool followedUp = false;
    for (const auto& [answer, at] : answeredBy) {
        if (inTable.contains(answer)) continue;
        auto& request = sent[at];
        auto echo = ICMPPacket::echoRequest(ProbeAddress::Family::v6, request.identifier, 2,
                                            request.token, 0);
        bool scoped = answer.first.scope() == IPv6Scope::linkLocal;
        auto result = request.socket.send(echo, socketAddress(answer.first, request.index, scoped));
        followedUp = followedUp || result.status == ICMPSocket::SendResult::Status::sent;
    }
    if (followedUp) {
        pause.expires_after(platform::checkedSeconds(resolveWait, "resolve wait"));
        co_await pause.async_wait(asio::use_awaitable);
        if (task.isCancelled()) co_return std::nullopt;
        table = co_await platform::runBlocking(runtime.workers(),
                                               [] { return NeighbourTable::readIPv6(); });
        if (task.isCancelled()) co_return std::nullopt;
    }
    for (auto& request : sent) request.socket.close();

    std::set<Answer> answered;
    for (const auto& entry : answeredBy) answered.insert(entry.first);
    co_return neighbours(std::move(table), surveyed, answered);
}
#pragma GCC diagnostic pop

}  // namespace korvel::IPv6Survey
