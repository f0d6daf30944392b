// SPDX-License-Identifier: Apache-2.0
#include "SubnetKit/config/SnippetInput.h"

namespace korvel {

// Fills a snippet input from loosely given fields, normalising the networks and computing defaults
// for what is absent. It does not check the values; ConfigGenerator::validate does that later.
SnippetInput SnippetInput::make(Fields fields) {
    SnippetInput input;
    input.network = fields.network.normalized();
    input.name = std::move(fields.name);
    input.vlan = fields.vlan;
    // Reads the network already stored in input, so it has to follow that assignment.
    input.gateway = fields.gateway.value_or(input.network.firstHost());
    input.dns = std::move(fields.dns);
    input.reserved = fields.reserved.value_or(defaultReserved(input.network));
    input.aclAction = fields.aclAction;
    if (fields.aclDestination) input.aclDestination = fields.aclDestination->normalized();
    input.nextHop = fields.nextHop;
    return input;
}

std::int64_t SnippetInput::defaultReserved(const IPv4Network& network) {
    const std::uint64_t usable = network.usableHostCount();
    // The two branches meet without a jump: 39 usable hosts give 9, 40 give 10.
    return usable < 40 ? static_cast<std::int64_t>(usable / 4) : 10;
}

}  // namespace korvel
