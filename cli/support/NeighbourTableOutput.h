// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "cli/support/Context.h"

#include <string_view>
#include <vector>

namespace korvel::cli {

// A neighbour table (ARP or IPv6), one entry per line: IP, MAC, interface and whether it
// answered, texts from outside made visible. On a terminal with a heading and a count that ends
// with `answeredWhat` ("answered the sweep").
void printNeighbourTable(const Context& context, const std::vector<ARPRecord>& entries,
                         std::string_view answeredWhat);

}  // namespace korvel::cli
