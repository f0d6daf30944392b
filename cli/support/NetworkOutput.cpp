// SPDX-License-Identifier: Apache-2.0
#include "cli/support/NetworkOutput.h"

#include <string>

namespace korvel::cli {

// Collects the lines in one string and writes it whenever it reaches a mebibyte, then writes the
// rest and flushes.
void printNetworks(const Context& context, std::span<const IPv4Network> networks, bool json) {
    constexpr std::size_t blockSize = 1024 * 1024;
    std::string block;
    block.reserve(blockSize + 64);
    for (const IPv4Network& network : networks) {
        // A network's text needs no JSON escaping.
        if (json) block += "{\"network\":\"";
        block += network.description();
        if (json) block += "\"}";
        block += '\n';
        if (block.size() >= blockSize) {
            context.out() << block;
            block.clear();
        }
    }
    context.out() << block << std::flush;
}

}  // namespace korvel::cli
