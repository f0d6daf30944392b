// SPDX-License-Identifier: Apache-2.0
// Network list lines as `korvel aggregate` reads them: no line crashes the parser, an entry is
// never an empty range, and the aggregate of all entries is ascending, disjoint, never
// mergeable, and covers both ends of every entry; the supernet covers the aggregate.
#include "SubnetKit/aggregation/IPv4Aggregator.h"
#include "SubnetKit/aggregation/NetworkListLine.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

using korvel::IPv4Interval;
using korvel::IPv4Network;
using korvel::NetworkListLine;

namespace {

bool covered(const std::vector<IPv4Network>& blocks, korvel::IPv4 address) {
    for (const IPv4Network& block : blocks) {
        if (block.contains(address)) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<IPv4Interval> entries;
    while (!input.empty()) {
        const auto end = input.find('\n');
        const NetworkListLine line = NetworkListLine::parse(input.substr(0, end));
        if (line.kind == NetworkListLine::Kind::entry) {
            if (line.range.last < line.range.first) std::abort();
            entries.push_back(line.range);
        }
        input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
    const std::vector<IPv4Network> blocks = korvel::IPv4Aggregator::aggregate(entries);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i] != blocks[i].normalized()) std::abort();
        if (i > 0 && blocks[i].networkAddress() <= blocks[i - 1].broadcast()) std::abort();
        // Two touching blocks of one size that form an aligned pair would be one block.
        if (i > 0 && blocks[i].prefix() == blocks[i - 1].prefix() && blocks[i].prefix() > 0 &&
            IPv4Network(blocks[i].address(), blocks[i].prefix() - 1).contains(blocks[i - 1])) {
            std::abort();
        }
    }
    for (const IPv4Interval& entry : entries) {
        if (!covered(blocks, entry.first) || !covered(blocks, entry.last)) std::abort();
    }
    const auto supernet = korvel::IPv4Aggregator::supernet(entries);
    if (supernet.has_value() != !blocks.empty()) std::abort();
    for (const IPv4Network& block : blocks) {
        if (!supernet->contains(block)) std::abort();
    }
    return 0;
}
