// SPDX-License-Identifier: Apache-2.0
// The rtnetlink neighbour-message walker on arbitrary bytes: never crashes or reads out of
// bounds, and what it calls complete is a 4-byte IPv4 destination (or, for the IPv6 table, a
// 16-byte unicast destination) with a usable 6-byte address.
#include "ProbeKit/neighbours/NeighbourMessages.h"

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace NeighbourMessages = korvel::NeighbourMessages;
    auto batch = NeighbourMessages::walk(std::span(data, size));
    for (const auto& neighbour : batch.neighbours) {
        if (auto v6 = NeighbourMessages::completeIPv6(neighbour)) {
            if (neighbour.family != AF_INET6 || neighbour.destination->size() != 16 ||
                neighbour.hardwareAddress->size() != 6 ||
                v6->address.scope() == korvel::IPv6Scope::multicast ||
                v6->hardwareAddress == std::array<std::uint8_t, 6>{} ||
                NeighbourMessages::complete(neighbour)) {
                std::abort();
            }
        }
        auto complete = NeighbourMessages::complete(neighbour);
        if (!complete) continue;
        if (neighbour.family != AF_INET || neighbour.destination->size() != 4 ||
            neighbour.hardwareAddress->size() != 6) {
            std::abort();
        }
        if (complete->hardwareAddress == std::array<std::uint8_t, 6>{} ||
            complete->hardwareAddress ==
                std::array<std::uint8_t, 6>{0xff, 0xff, 0xff, 0xff, 0xff, 0xff}) {
            std::abort();
        }
    }
    if (batch.done && batch.error) std::abort();
    return 0;
}
