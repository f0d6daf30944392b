// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/Hashing.h"
#include "SubnetKit/addresses/IPv4.h"

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The addresses from `first` to `last` inclusive, ascending; may be empty and may end at
// 255.255.255.255, so positions are counted in 64 bits.
class IPv4Range {
  public:
    class Iterator {
      public:
        using value_type = IPv4;
        using difference_type = std::int64_t;
        using iterator_category = std::forward_iterator_tag;

        Iterator() = default;
        IPv4 operator*() const { return IPv4(static_cast<std::uint32_t>(position_)); }
        Iterator& operator++() {
            ++position_;
            return *this;
        }
        Iterator operator++(int) {
            Iterator before = *this;
            ++position_;
            return before;
        }
        bool operator==(const Iterator&) const = default;

      private:
        friend class IPv4Range;
        explicit Iterator(std::uint64_t position) : position_(position) {}
        std::uint64_t position_ = 0;
    };

    IPv4Range() = default;
    // Every address from `first` to `last`; empty when `last` is below `first`.
    IPv4Range(IPv4 first, IPv4 last)
        : begin_(first.rawValue),
          end_(last < first ? first.rawValue : std::uint64_t{last.rawValue} + 1) {}

    Iterator begin() const { return Iterator(begin_); }
    Iterator end() const { return Iterator(end_); }
    std::uint64_t size() const { return end_ - begin_; }
    bool empty() const { return begin_ == end_; }

  private:
    std::uint64_t begin_ = 0;
    std::uint64_t end_ = 0;
};

// An IPv4 address with a prefix length of 0 to 32. The address is kept as given, host bits
// included (192.168.1.77/24 is a value of its own); everything derived from the network masks it
// first, so a value and its normalized() form have the same broadcast, hosts and containment.
class IPv4Network {
  public:
    // 0.0.0.0/0.
    IPv4Network() = default;
    // Throws std::invalid_argument for a prefix outside 0 to 32, a programming error.
    IPv4Network(IPv4 address, int prefix);

    // "a.b.c.d/len", "a.b.c.d mask" (netmask or wildcard form) or a lone address (/32). The
    // result keeps the address's host bits.
    static std::optional<IPv4Network> parse(std::string_view text);
    // The prefix length of a contiguous netmask (255.255.255.0 gives 24) or, failing that, of a
    // wildcard mask (0.0.0.255 gives 24); nothing for any other value.
    static std::optional<int> prefixLength(std::uint32_t mask);

    IPv4 address() const { return address_; }
    int prefix() const { return prefix_; }

    // The same prefix with the host bits cleared.
    IPv4Network normalized() const { return IPv4Network(networkAddress(), prefix_); }
    // "192.168.1.77/24": the address as stored.
    std::string description() const;

    IPv4 netmask() const;
    IPv4 wildcard() const { return IPv4(~netmask().rawValue); }
    IPv4 networkAddress() const { return IPv4(address_.rawValue & netmask().rawValue); }
    IPv4 broadcast() const { return IPv4(address_.rawValue | wildcard().rawValue); }
    // A /31 has two usable hosts (point-to-point links) and a /32 one; every shorter prefix
    // leaves out the network and broadcast addresses.
    IPv4 firstHost() const;
    IPv4 lastHost() const;
    std::uint64_t usableHostCount() const;
    std::uint64_t addressCount() const { return std::uint64_t{1} << (32 - prefix_); }
    // firstHost() to lastHost(), usableHostCount() addresses in ascending order.
    IPv4Range hosts() const { return IPv4Range(firstHost(), lastHost()); }

    bool contains(IPv4 address) const;
    // True when `other` lies wholly inside this network.
    bool contains(const IPv4Network& other) const;

    // How many subnets of `newPrefix` this network holds. Throws std::invalid_argument unless
    // prefix() <= newPrefix <= 32.
    std::uint64_t subnetCount(int newPrefix) const;
    // The index-th subnet of `newPrefix`. Throws std::invalid_argument unless
    // prefix() <= newPrefix <= 32 and index < subnetCount(newPrefix).
    IPv4Network subnet(std::uint64_t index, int newPrefix) const;

    bool operator==(const IPv4Network&) const = default;

  private:
    IPv4 address_;
    int prefix_ = 0;
};

std::ostream& operator<<(std::ostream& out, const IPv4Network& network);

}  // namespace korvel

template <>
struct std::hash<korvel::IPv4Network> {
    std::size_t operator()(const korvel::IPv4Network& network) const noexcept {
        std::size_t seed = 0;
        korvel::hashCombine(seed, network.address());
        korvel::hashCombine(seed, network.prefix());
        return seed;
    }
};
