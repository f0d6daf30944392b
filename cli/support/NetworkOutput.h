// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "SubnetKit/addresses/IPv4Network.h"
#include "cli/support/Context.h"

#include <span>

namespace korvel::cli {

// One network per line ("10.0.0.0/23"), or with `json` one {"network":"10.0.0.0/23"} per line.
// Written in large blocks, not line by line: an aggregated list can run to millions of lines.
void printNetworks(const Context& context, std::span<const IPv4Network> networks, bool json);

}  // namespace korvel::cli
