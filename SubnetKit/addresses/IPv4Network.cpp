// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv4Network.h"

#include "Common/text/UnicodeText.h"
#include "SubnetKit/addresses/TextScan.h"

#include <bit>
#include <ostream>
#include <stdexcept>

namespace korvel {
namespace {

// Parses IPv4 networks from text and derives masks, host limits, containment and subnets from an
// address and its prefix length. Text is trimmed and then read as a slash form, a lone address or
// an address followed by a mask, and each accepted form ends in the checking constructor. Because
// that constructor holds the prefix to 0 to 32, the later shifts need no range check of their own.
// The stored address may carry host bits, so comparisons mask both sides first.
constexpr std::uint32_t maskOf(int prefix) {
    // Shifting a 32-bit value by 32 is undefined, so /0 is answered separately. For /24 the shift
    // is 8, which gives 0xFFFFFF00.
    return prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
}

std::optional<int> prefixNumber(std::string_view text) {
    auto value = TextScan::decimalInteger(UnicodeText::trimBlanks(text));
    // The range is checked on the 64-bit value, before the narrowing cast, so a huge number cannot
    // wrap into 0 to 32. A sign is accepted by decimalInteger, so "+8" reads as 8.
    if (!value || *value < 0 || *value > 32) return std::nullopt;
    return static_cast<int>(*value);
}

}  // namespace

IPv4Network::IPv4Network(IPv4 address, int prefix) : address_(address), prefix_(prefix) {
    if (prefix < 0 || prefix > 32) throw std::invalid_argument("IPv4 prefix outside 0...32");
}

std::optional<IPv4Network> IPv4Network::parse(std::string_view text) {
    text = UnicodeText::trimBlanks(text);
    if (text.find('/') != std::string_view::npos) {
        auto pieces = TextScan::split(text, '/');
        if (pieces.size() != 2) return std::nullopt;
        auto address = IPv4::parse(UnicodeText::trimBlanks(pieces[0]));
        auto prefix = prefixNumber(pieces[1]);
        if (!address || !prefix) return std::nullopt;
        return IPv4Network(*address, *prefix);
    }
    auto pieces = UnicodeText::splitAtWhitespace(text);
    if (pieces.size() == 1) {
        auto address = IPv4::parse(pieces[0]);
        if (!address) return std::nullopt;
        return IPv4Network(*address, 32);
    }
    if (pieces.size() == 2) {
        auto address = IPv4::parse(pieces[0]);
        auto mask = IPv4::parse(pieces[1]);
        if (!address || !mask) return std::nullopt;
        auto prefix = prefixLength(mask->rawValue);
        if (!prefix) return std::nullopt;
        return IPv4Network(*address, *prefix);
    }
    return std::nullopt;
}

std::optional<int> IPv4Network::prefixLength(std::uint32_t mask) {
    // A netmask is ones from the top, then zeros (0 included); tested first so that 0.0.0.0 and
    // 255.255.255.255 are read as netmasks, not as wildcards.
    if ((mask | (mask - 1)) == ~std::uint32_t{0}) return std::countl_one(mask);
    // A wildcard mask is zeros from the top, then ones.
    if ((mask & (mask + 1)) == 0) return std::countl_zero(mask);
    return std::nullopt;
}

std::string IPv4Network::description() const {
    return address_.description() + '/' + std::to_string(prefix_);
}

IPv4 IPv4Network::netmask() const {
    return IPv4(maskOf(prefix_));
}

IPv4 IPv4Network::firstHost() const {
    IPv4 network = networkAddress();
    // Without the exception for /31 and /32, adding one would skip a usable address or leave the
    // network.
    return prefix_ >= 31 ? network : IPv4(network.rawValue + 1);
}

IPv4 IPv4Network::lastHost() const {
    IPv4 last = broadcast();
    return prefix_ >= 31 ? last : IPv4(last.rawValue - 1);
}

std::uint64_t IPv4Network::usableHostCount() const {
    if (prefix_ == 32) return 1;
    if (prefix_ == 31) return 2;
    return addressCount() - 2;
}

bool IPv4Network::contains(IPv4 address) const {
    std::uint32_t mask = maskOf(prefix_);
    return (address_.rawValue & mask) == (address.rawValue & mask);
}

bool IPv4Network::contains(const IPv4Network& other) const {
    // A shorter prefix means a larger block, which cannot fit inside even when the leading bits
    // agree.
    if (other.prefix_ < prefix_) return false;
    return (other.networkAddress().rawValue & maskOf(prefix_)) == networkAddress().rawValue;
}

std::uint64_t IPv4Network::subnetCount(int newPrefix) const {
    if (newPrefix < prefix_ || newPrefix > 32) {
        throw std::invalid_argument("subnet prefix shorter than the network's or beyond 32");
    }
    return std::uint64_t{1} << (newPrefix - prefix_);
}

IPv4Network IPv4Network::subnet(std::uint64_t index, int newPrefix) const {
    if (index >= subnetCount(newPrefix)) throw std::invalid_argument("subnet index out of range");
    auto offset = static_cast<std::uint32_t>(index << (32 - newPrefix));
    return IPv4Network(IPv4(networkAddress().rawValue | offset), newPrefix);
}

std::ostream& operator<<(std::ostream& out, const IPv4Network& network) {
    return out << network.description();
}

}  // namespace korvel
