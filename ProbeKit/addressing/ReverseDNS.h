#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

namespace korvel {

// Reverse lookup of probe addresses.
namespace ReverseDNS {

// The host name of `address`, or nothing when there is none or the lookup fails. The resolver
// runs on the worker pool and takes as long as it takes; callers that need a bound apply it.
asio::awaitable<std::optional<std::string>> lookup(ProbeAddress address);

// The same lookup, blocking the calling thread.
std::optional<std::string> lookupBlocking(const ProbeAddress& address);

}  // namespace ReverseDNS

// `name` without a local DNS suffix (".local", ".lan", ".fritz.box", …); letter case is kept.
std::string shortHostName(const std::string& name);

}  // namespace korvel
