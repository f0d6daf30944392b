// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/dnssd/AdvertisementState.h"
#include "platform/dnssd/DiscoveredService.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel::platform {

// What ServiceBrowser and ServiceAdvertiser ask of the module korvel-dnssd.so
// (platform/dnssd/avahi/), which holds everything that links Avahi: Avahi, D-Bus and libsystemd
// cost a millisecond of every start of a program that links them, and only the agent and the
// agent-finding commands need them. Every function here is defined in this header, so that the
// module needs nothing of the program.

// One browse or advertisement on Avahi's poll thread, from the module's entry point until it is
// destroyed. It reports every change by calling `deliver` on that thread; once the destructor
// returns, no call runs any more.
class DNSSDSession {
  public:
    virtual ~DNSSDSession() = default;
};

// The entry points (owned results; both throw std::runtime_error when Avahi's event loop cannot
// be set up).
using BrowseFunction = DNSSDSession*(const std::string& type,
                                     std::function<void(std::vector<DiscoveredService>)> deliver);
using AdvertiseFunction = DNSSDSession*(const std::string& name, const std::string& type,
                                        std::uint16_t port,
                                        std::function<void(AdvertisementState)> deliver);

inline constexpr const char* kDNSSDModuleFile = "korvel-dnssd.so";
inline constexpr const char* kBrowseSymbol = "korvel_dnssd_browse";
inline constexpr const char* kAdvertiseSymbol = "korvel_dnssd_advertise";

// The module's entry point `symbol` (the first call loads the module, which then stays); throws
// std::runtime_error when the module or the entry point is missing, like a failure to set up
// Avahi's event loop. Defined in the platform library, not in the module.
template <class Function>
Function* dnssdEntryPoint(const char* symbol);

}  // namespace korvel::platform
