// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeError.h"
#include "platform/runtime/Runtime.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

struct IPv4;

// A resolved target of a probe: the socket address exactly as obtained, its family and its
// numeric text.
struct ProbeAddress {
    enum class Family { v4, v6 };

    Family family = Family::v4;
    std::vector<std::uint8_t> storage;  // a sockaddr_in or sockaddr_in6, possibly followed by more
    std::string text;

    // From raw socket-address bytes: an IPv6 address needs at least sizeof(sockaddr_in6) bytes,
    // an IPv4 address sizeof(sockaddr_in); any other family, too few bytes or an address without
    // numeric form give nothing. All bytes are kept.
    static std::optional<ProbeAddress> fromSocketAddress(std::span<const std::uint8_t> bytes);

    // The IPv4 socket address with port 0 for `address`.
    static ProbeAddress fromIPv4(IPv4 address);

    // A numeric IPv4 or IPv6 address (a zone suffix allowed); no name service is asked, so a
    // host name gives nothing.
    static std::optional<ProbeAddress> fromNumeric(std::string_view text);

    // Resolves a host name or literal (surrounding white space ignored), preferring the first
    // IPv4 address over any IPv6 address. The resolver runs on the runtime's worker pool.
    static asio::awaitable<Expected<ProbeAddress, ProbeError>> resolve(std::string host,
                                                                       platform::Runtime& runtime);

    // Resolution without suspending; blocks the calling thread in the resolver.
    static Expected<ProbeAddress, ProbeError> resolveBlocking(std::string_view host);
    // The same, for addresses of `family` only (ping -4 / -6).
    static Expected<ProbeAddress, ProbeError> resolveBlocking(std::string_view host, Family family);

    const std::string& description() const { return text; }

    bool operator==(const ProbeAddress&) const = default;
};

}  // namespace korvel

template <>
struct std::hash<korvel::ProbeAddress> {
    std::size_t operator()(const korvel::ProbeAddress& address) const noexcept;
};
