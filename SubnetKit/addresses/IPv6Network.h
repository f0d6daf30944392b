// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/Hashing.h"
#include "SubnetKit/addresses/IPv6.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// An IPv6 address with a prefix length of 0 to 128. The address is kept as given, host bits
// included; the derived addresses and containment mask it first.
class IPv6Network {
  public:
    // ::/0.
    IPv6Network() = default;
    // Throws std::invalid_argument for a prefix outside 0 to 128, a programming error.
    IPv6Network(IPv6 address, int prefix);

    // "address/len" or a lone address (/128); no netmask form. The result keeps the host bits.
    static std::optional<IPv6Network> parse(std::string_view text);

    IPv6 address() const { return address_; }
    int prefix() const { return prefix_; }

    // "2001:db8::1/64": the address as stored.
    std::string description() const;
    // The address with every bit after the prefix cleared.
    IPv6 networkAddress() const;
    IPv6Network normalized() const { return IPv6Network(networkAddress(), prefix_); }
    // The address with every bit after the prefix set.
    IPv6 lastAddress() const;
    // 2^(128 - prefix) in decimal; the count of a /0 does not fit 64 bits.
    std::string addressCountText() const;

    bool contains(const IPv6& address) const;

    // The index-th subnet of `newPrefix`: the network address OR index shifted left by
    // 128 - newPrefix. Throws std::invalid_argument unless prefix() <= newPrefix <= 128; an index
    // of 2^(newPrefix - prefix()) or more is the caller's fault and not checked.
    IPv6Network subnet(std::uint64_t index, int newPrefix) const;

    bool operator==(const IPv6Network&) const = default;

  private:
    IPv6 address_;
    int prefix_ = 0;
};

std::ostream& operator<<(std::ostream& out, const IPv6Network& network);

}  // namespace korvel

template <>
struct std::hash<korvel::IPv6Network> {
    std::size_t operator()(const korvel::IPv6Network& network) const noexcept {
        std::size_t seed = 0;
        korvel::hashCombine(seed, network.address().high);
        korvel::hashCombine(seed, network.address().low);
        korvel::hashCombine(seed, network.prefix());
        return seed;
    }
};
