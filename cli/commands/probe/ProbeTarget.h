// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"
#include "ProbeKit/icmp/ICMPProber.h"
#include "cli/support/Context.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

namespace korvel::cli {

// Resolves `host` on the runtime's workers, to an address of `family` when one is given (else
// IPv4 first). Prints the resolver's error and gives nothing on failure.
asio::awaitable<std::optional<ProbeAddress>> resolveTarget(
    Context& context, std::string host, std::optional<ProbeAddress::Family> family);

// An ICMP prober of `family` (ping socket, else raw socket). On failure prints the error with
// the usual remedies and gives nothing.
std::shared_ptr<ICMPProber> openProber(Context& context, ProbeAddress::Family family);

}  // namespace korvel::cli
