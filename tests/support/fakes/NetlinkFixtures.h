// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/neighbours/NeighbourMessages.h"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace korvel::test {

// One rtnetlink neighbour message as the kernel lays it out: nlmsghdr, ndmsg, rtattrs, each
// padded to four bytes. Attribute lengths can be falsified to build malformed messages.
struct NeighbourMessage {
    struct Attribute {
        std::uint16_t type;
        std::vector<std::uint8_t> data;
        std::optional<std::uint16_t> declaredLength;  // rta_len when it should lie
    };

    std::uint16_t messageType = RTM_NEWNEIGH;
    ndmsg header{};
    std::vector<Attribute> attributes;

    // Needs at least one attribute. The length is computed from the real data, so a second call
    // replaces the first instead of adding to it. With 4 data bytes and an extra of 4, rta_len
    // says 12 while 8 bytes are laid out.
    NeighbourMessage& lengthenLastAttribute(std::uint16_t extra) {
        auto& last = attributes.back();
        last.declaredLength = static_cast<std::uint16_t>(RTA_LENGTH(last.data.size()) + extra);
        return *this;
    }
    // The declared length goes into rta_len unchanged and counts the 4-byte attribute header: 4
    // data bytes are truthfully declared as 8, and a value below 4 does not even cover the header.
    NeighbourMessage& rawAttribute(std::uint16_t type, std::uint16_t declaredLength,
                                   std::vector<std::uint8_t> data) {
        attributes.push_back({type, std::move(data), declaredLength});
        return *this;
    }

    // What the walker should make of a well-formed message.
    NeighbourMessages::Neighbour neighbour() const {
        NeighbourMessages::Neighbour n;
        n.messageType = messageType;
        n.family = header.ndm_family;
        n.interfaceIndex = header.ndm_ifindex;
        n.state = header.ndm_state;
        n.type = header.ndm_type;
        // Built from the real data and not from declaredLength, so it does not describe a
        // falsified message. If a type occurs twice the later one wins; types other than these two
        // are left out.
        for (const auto& a : attributes) {
            if (a.type == NDA_DST) n.destination = a.data;
            if (a.type == NDA_LLADDR) n.hardwareAddress = a.data;
        }
        return n;
    }

    // The message body without its nlmsghdr, which NetlinkBytes::message() puts in front. An IPv4
    // entry from neighbour() with a hardware address takes 12 bytes of ndmsg, 8 for the
    // destination, 12 for the hardware address and 20 for the cache info: 52.
    std::vector<std::uint8_t> payload() const {
        std::vector<std::uint8_t> bytes(NLMSG_ALIGN(sizeof(ndmsg)));
        std::memcpy(bytes.data(), &header, sizeof header);
        for (const auto& a : attributes) {
            rtattr attribute{};
            attribute.rta_type = a.type;
            attribute.rta_len =
                a.declaredLength.value_or(static_cast<std::uint16_t>(RTA_LENGTH(a.data.size())));
            std::size_t at = bytes.size();
            // Room is made for the real data, whatever rta_len claims, so an overlong attribute
            // points past its own bytes. Padding is zero: a six-byte hardware address has length
            // 10 and occupies 12.
            bytes.resize(at + RTA_ALIGN(RTA_LENGTH(a.data.size())));
            std::memcpy(bytes.data() + at, &attribute, sizeof attribute);
            if (!a.data.empty())
                std::memcpy(bytes.data() + at + RTA_LENGTH(0), a.data.data(), a.data.size());
        }
        return bytes;
    }
};

// A neighbour message (IPv4, or IPv6 for an address with a colon) with NDA_DST, NDA_LLADDR when
// given, and an NDA_CACHEINFO like the kernel's.
inline NeighbourMessage neighbour(const char* address, int interfaceIndex, std::uint16_t state,
                                  std::optional<std::array<std::uint8_t, 6>> hardwareAddress,
                                  std::uint8_t type = RTN_UNICAST,
                                  std::uint16_t messageType = RTM_NEWNEIGH) {
    NeighbourMessage message;
    message.messageType = messageType;
    // An address with a colon is an IPv6 entry.
    const bool v6 = std::strchr(address, ':') != nullptr;
    message.header.ndm_family = v6 ? AF_INET6 : AF_INET;
    message.header.ndm_ifindex = interfaceIndex;
    message.header.ndm_state = state;
    message.header.ndm_type = type;
    std::vector<std::uint8_t> destination(v6 ? 16 : 4);
    inet_pton(v6 ? AF_INET6 : AF_INET, address, destination.data());
    message.attributes.push_back({NDA_DST, destination, std::nullopt});
    // Without a hardware address the attribute is absent, not present and empty.
    if (hardwareAddress) {
        message.attributes.push_back(
            {NDA_LLADDR,
             std::vector<std::uint8_t>(hardwareAddress->begin(), hardwareAddress->end()),
             std::nullopt});
    }
    // Added last, so lengthenLastAttribute() on the returned message falsifies this attribute
    // unless another is appended first.
    message.attributes.push_back(
        {NDA_CACHEINFO, std::vector<std::uint8_t>(sizeof(nda_cacheinfo), 0x11), std::nullopt});
    return message;
}

// A buffer of netlink messages as one receive returns them.
struct NetlinkBytes {
    // Messages back to back, each starting on a four-byte boundary.
    std::vector<std::uint8_t> bytes;

    NetlinkBytes& message(std::uint16_t type, const std::vector<std::uint8_t>& payload) {
        nlmsghdr header{};
        // The length covers the 16-byte header and the payload but not the padding after it. A
        // 5-byte payload gives 21 here, while the resize below takes up 24 bytes.
        header.nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(payload.size()));
        header.nlmsg_type = type;
        // Set on each message, as in a dump whose parts run until NLMSG_DONE.
        header.nlmsg_flags = NLM_F_MULTI;
        header.nlmsg_seq = 1;
        std::size_t at = bytes.size();
        bytes.resize(at + NLMSG_ALIGN(header.nlmsg_len));
        std::memcpy(bytes.data() + at, &header, sizeof header);
        if (!payload.empty())
            std::memcpy(bytes.data() + at + NLMSG_HDRLEN, payload.data(), payload.size());
        return *this;
    }
    // False attribute lengths stay inside the payload; the outer nlmsg_len still matches the bytes
    // really present.
    NetlinkBytes& add(const NeighbourMessage& neighbour) {
        return message(neighbour.messageType, neighbour.payload());
    }
    NetlinkBytes& done() { return message(NLMSG_DONE, std::vector<std::uint8_t>(sizeof(int), 0)); }
    // Takes a positive errno value and stores it negated, as the kernel reports it: EPERM (1)
    // becomes -1. Zero would read as an acknowledgement. The copy of the request header inside
    // nlmsgerr stays zeroed.
    NetlinkBytes& error(int errorNumber) {
        nlmsgerr body{};
        body.error = -errorNumber;
        std::vector<std::uint8_t> payload(sizeof body);
        std::memcpy(payload.data(), &body, sizeof body);
        return message(NLMSG_ERROR, payload);
    }
};

}  // namespace korvel::test
