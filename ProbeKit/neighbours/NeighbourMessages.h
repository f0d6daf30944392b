// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv4.h"
#include "SubnetKit/addresses/IPv6.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Reading rtnetlink neighbour messages (RTM_NEWNEIGH, RTM_DELNEIGH) from raw bytes, as they come
// from a neighbour-table dump or a neighbour-notification subscription. Pure functions; the bytes
// may be anything.
namespace korvel::NeighbourMessages {

// One neighbour message: its ndmsg header and the attributes the ARP table needs.
struct Neighbour {
    std::uint16_t messageType = 0;  // RTM_NEWNEIGH or RTM_DELNEIGH
    std::uint8_t family = 0;        // ndm_family
    std::int32_t interfaceIndex = 0;
    std::uint16_t state = 0;  // NUD_* bits
    std::uint8_t type = 0;    // ndm_type (RTN_UNICAST, RTN_MULTICAST …)
    std::optional<std::vector<std::uint8_t>> destination;      // NDA_DST
    std::optional<std::vector<std::uint8_t>> hardwareAddress;  // NDA_LLADDR, may be empty (tun)

    bool operator==(const Neighbour&) const = default;
};

// What one received buffer holds.
struct Batch {
    std::vector<Neighbour> neighbours;  // in message order
    bool done = false;                  // NLMSG_DONE ended a dump
    std::optional<int> error;           // NLMSG_ERROR's errno (0 is an acknowledgement)
    bool truncated = false;             // a message ran past the end; the walk stopped there

    bool operator==(const Batch&) const = default;
};

// Walks the netlink messages in `bytes`. Neighbour messages with a short header or an attribute
// running past their message are left out; a message running past the buffer, NLMSG_DONE and
// NLMSG_ERROR end the walk. Other message types are skipped.
Batch walk(std::span<const std::uint8_t> bytes);

// An IPv4 neighbour with a usable hardware address.
struct CompleteNeighbour {
    IPv4 address;
    std::int32_t interfaceIndex = 0;
    std::array<std::uint8_t, 6> hardwareAddress{};

    bool operator==(const CompleteNeighbour&) const = default;
};

// The neighbour when it is an IPv4 entry whose hardware address is known: a 4-byte destination,
// a 6-byte hardware address that is neither ff:ff:ff:ff:ff:ff nor all zero, and a state among
// REACHABLE, STALE, DELAY, PROBE, PERMANENT and NOARP (never INCOMPLETE, FAILED or none).
std::optional<CompleteNeighbour> complete(const Neighbour& neighbour);

// An IPv6 neighbour with a usable hardware address.
struct CompleteIPv6Neighbour {
    IPv6 address;
    std::int32_t interfaceIndex = 0;
    std::array<std::uint8_t, 6> hardwareAddress{};

    bool operator==(const CompleteIPv6Neighbour&) const = default;
};

// The neighbour when it is an IPv6 entry of a device: a 16-byte unicast destination (never
// multicast or unspecified) and a hardware address and state as complete() requires.
std::optional<CompleteIPv6Neighbour> completeIPv6(const Neighbour& neighbour);

}  // namespace korvel::NeighbourMessages
