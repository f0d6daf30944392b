// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/aggregation/IPv4Aggregator.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace korvel::IPv4Aggregator {
namespace {

// Ranges are held in 64 bits, so that "last + 1" of 255.255.255.255 does not wrap.
struct Span64 {
    std::uint64_t first;
    // Inclusive, so a single address has first equal to last.
    std::uint64_t last;
};

void appendBlocks(std::uint64_t from, std::uint64_t to, std::vector<IPv4Network>& out) {
    if (to < from) return;
    std::uint64_t cursor = from;
    while (cursor <= to) {
        // The largest block that may start at the cursor, and the largest that still fits.
        const int aligned = cursor == 0 ? 32 : std::countr_zero(cursor);
        const int fits = std::bit_width(to - cursor + 1) - 1;
        const int exponent = std::min(aligned, fits);
        out.emplace_back(IPv4(static_cast<std::uint32_t>(cursor)), 32 - exponent);
        cursor += std::uint64_t{1} << exponent;
    }
}

std::vector<IPv4Network> aggregateSpans(std::vector<Span64> spans) {
    // Merging compares a span only with the last merged one, which is enough only when spans come
    // in order of their first address.
    std::sort(spans.begin(), spans.end(),
              [](const Span64& a, const Span64& b) { return a.first < b.first; });
    std::vector<Span64> merged;
    for (const Span64& span : spans) {
        if (!merged.empty() && span.first <= merged.back().last + 1) {
            // A span may lie inside the previous one, so the larger end is kept; taking span.last
            // would shorten the result.
            merged.back().last = std::max(merged.back().last, span.last);
        } else {
            merged.push_back(span);
        }
    }
    std::vector<IPv4Network> result;
    result.reserve(merged.size());
    for (const Span64& span : merged) appendBlocks(span.first, span.last, result);
    return result;
}

IPv4Network covering(std::uint32_t low, std::uint32_t high) {
    const int prefix = low == high ? 32 : std::countl_zero(low ^ high);
    return IPv4Network(IPv4(low), prefix).normalized();
}

}  // namespace

std::vector<IPv4Network> blocks(IPv4 from, IPv4 to) {
    std::vector<IPv4Network> result;
    appendBlocks(from.rawValue, to.rawValue, result);
    return result;
}

std::vector<IPv4Network> aggregate(std::span<const IPv4Network> networks) {
    std::vector<Span64> spans;
    spans.reserve(networks.size());
    for (const IPv4Network& network : networks) {
        // Using the network and broadcast addresses makes host bits in the input irrelevant.
        spans.push_back({network.networkAddress().rawValue, network.broadcast().rawValue});
    }
    return aggregateSpans(std::move(spans));
}

std::vector<IPv4Network> aggregate(std::span<const IPv4Interval> ranges) {
    std::vector<Span64> spans;
    spans.reserve(ranges.size());
    for (const IPv4Interval& range : ranges) {
        // Reversed ranges count as empty and are dropped here, since the merge step relies on
        // first not exceeding last.
        if (range.first <= range.last) spans.push_back({range.first.rawValue, range.last.rawValue});
    }
    return aggregateSpans(std::move(spans));
}

std::optional<IPv4Network> supernet(std::span<const IPv4Network> networks) {
    if (networks.empty()) return std::nullopt;
    // The limits start at opposite extremes so that the first network replaces both.
    std::uint32_t low = UINT32_MAX;
    std::uint32_t high = 0;
    for (const IPv4Network& network : networks) {
        low = std::min(low, network.networkAddress().rawValue);
        high = std::max(high, network.broadcast().rawValue);
    }
    return covering(low, high);
}

std::optional<IPv4Network> supernet(std::span<const IPv4Interval> ranges) {
    std::optional<IPv4Network> result;
    std::uint32_t low = UINT32_MAX;
    std::uint32_t high = 0;
    for (const IPv4Interval& range : ranges) {
        if (range.last < range.first) continue;
        low = std::min(low, range.first.rawValue);
        high = std::max(high, range.last.rawValue);
        result = IPv4Network();
    }
    if (!result) return std::nullopt;
    return covering(low, high);
}

}  // namespace korvel::IPv4Aggregator
