// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvel::platform {

// One DNS-SD service instance seen on one network interface, resolved to its host and port.
struct DiscoveredService {
    std::string name;    // instance name, as advertised ("Studio Mac")
    std::string type;    // "_korvelagent._tcp"
    std::string domain;  // "local"
    int interfaceIndex = 0;
    std::string host;  // target host ("studio.local")
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // numeric addresses of `host`, sorted, IPv4 and IPv6
    bool operator==(const DiscoveredService&) const = default;
};

}  // namespace korvel::platform
