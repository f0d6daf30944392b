// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace korvel {

// Reverse lookup of probe addresses.
namespace ReverseDNS {

// The host name of `address` through the system resolver (hosts file, DNS, …), or nothing when
// none is known or the lookup fails; never the numeric form itself. Names are valid UTF-8. The
// resolver runs on the runtime's lookup pool, apart from other blocking calls, since one lookup
// may wait seconds for a slow DNS server; callers that need a bound apply it.
asio::awaitable<std::optional<std::string>> lookup(ProbeAddress address,
                                                   platform::Runtime& runtime);

// The same lookup, blocking the calling thread.
std::optional<std::string> lookupBlocking(const ProbeAddress& address);

}  // namespace ReverseDNS

// `name` without a local DNS suffix (".local", ".lan", ".fritz.box", …); letter case is kept.
std::string shortHostName(const std::string& name);

}  // namespace korvel
