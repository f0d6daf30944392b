// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/addresses/IPv6Network.h"

#include "Common/text/UnicodeText.h"
#include "SubnetKit/addresses/TextScan.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

namespace korvel {
namespace {

// The mask of the first `bits` bits (0...64) of a 64-bit half.
constexpr std::uint64_t leadingOnes(int bits) {
    // Both ends are handled apart because a shift by 64 is undefined and the caller may pass a
    // count below 0 or above 64.
    return bits <= 0 ? 0 : bits >= 64 ? ~std::uint64_t{0} : ~std::uint64_t{0} << (64 - bits);
}

// The low half receives what is left after 64 bits. For /48 that is -16, so the low mask is 0 and
// the high mask is 0xFFFFFFFFFFFF0000; for /80 the high mask is full and the low one keeps its top
// 16 bits.
IPv6 maskOf(int prefix) {
    return IPv6(leadingOnes(prefix), leadingOnes(prefix - 64));
}

}  // namespace

IPv6Network::IPv6Network(IPv6 address, int prefix) : address_(address), prefix_(prefix) {
    if (prefix < 0 || prefix > 128) throw std::invalid_argument("IPv6 prefix outside 0...128");
}

std::optional<IPv6Network> IPv6Network::parse(std::string_view text) {
    // split returns at least one piece even for empty text, so pieces[0] exists and an empty
    // address is left for IPv6::parse to refuse.
    auto pieces = TextScan::split(UnicodeText::trimBlanks(text), '/');
    if (pieces.size() > 2) return std::nullopt;
    auto address = IPv6::parse(UnicodeText::trimBlanks(pieces[0]));
    if (!address) return std::nullopt;
    if (pieces.size() == 1) return IPv6Network(*address, 128);
    auto prefix = TextScan::decimalInteger(UnicodeText::trimBlanks(pieces[1]));
    // Checked before the cast to int, so a large 64-bit number cannot wrap into the valid range.
    if (!prefix || *prefix < 0 || *prefix > 128) return std::nullopt;
    return IPv6Network(*address, static_cast<int>(*prefix));
}

std::string IPv6Network::description() const {
    return address_.description() + '/' + std::to_string(prefix_);
}

IPv6 IPv6Network::networkAddress() const {
    IPv6 mask = maskOf(prefix_);
    return IPv6(address_.high & mask.high, address_.low & mask.low);
}

IPv6 IPv6Network::lastAddress() const {
    IPv6 mask = maskOf(prefix_);
    return IPv6(address_.high | ~mask.high, address_.low | ~mask.low);
}

// A /124 has four host bits, so the digits go 1, 2, 4, 8 and then "61", which is reversed to "16".
// A /128 skips the loop and gives "1".
std::string IPv6Network::addressCountText() const {
    // Decimal digits, least significant first, doubled once per host bit.
    std::string digits = "1";
    for (int i = 0; i < 128 - prefix_; ++i) {
        int carry = 0;
        for (char& digit : digits) {
            int doubled = (digit - '0') * 2 + carry;
            digit = static_cast<char>('0' + doubled % 10);
            carry = doubled / 10;
        }
        // A doubled digit plus carry is at most 19, so the carry is 0 or 1 and one pass adds at
        // most one digit.
        if (carry) digits.push_back(static_cast<char>('0' + carry));
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

bool IPv6Network::contains(const IPv6& address) const {
    IPv6 mask = maskOf(prefix_);
    // XOR leaves a one wherever the addresses differ, and the mask drops differences in the host
    // bits. Neither address has to be normalized beforehand.
    return ((address_.high ^ address.high) & mask.high) == 0 &&
           ((address_.low ^ address.low) & mask.low) == 0;
}

IPv6Network IPv6Network::subnet(std::uint64_t index, int newPrefix) const {
    if (newPrefix < prefix_ || newPrefix > 128) {
        throw std::invalid_argument("subnet prefix shorter than the network's or beyond 128");
    }
    // index << shift across the two halves; bits shifted beyond 128 are dropped.
    const int shift = 128 - newPrefix;
    std::uint64_t high = 0, low = 0;
    if (shift >= 128) {
        // A /0 subnet of a /0 network: only index 0 is meaningful.
    } else if (shift >= 64) {
        // The index lands wholly in the high half. Subnet 5 of 2001:db8::/32 at /48 has shift 80,
        // so 5 << 16 = 0x50000 gives 2001:db8:5::/48.
        high = index << (shift - 64);
    } else {
        low = index << shift;
        // Index bits pushed out of the low half carry into the high one. With shift 56, index
        // 0x1FF puts 0xFF in the top byte of low and 1 in high. Shift 0 is separate because a
        // shift by 64 is undefined.
        high = shift == 0 ? 0 : index >> (64 - shift);
    }
    // Host bits of the stored address must be cleared first, or the OR would mix them into the
    // subnet number.
    IPv6 base = networkAddress();
    return IPv6Network(IPv6(base.high | high, base.low | low), newPrefix);
}

std::ostream& operator<<(std::ostream& out, const IPv6Network& network) {
    return out << network.description();
}

}  // namespace korvel
