// SPDX-License-Identifier: Apache-2.0
#include "platform/net/NetworkEndpoint.h"

namespace korvel::platform {

namespace {

// Builds an endpoint's display text, recursing into the first address of a list and joining a
// service's parts with dots.
std::string withTrailingDot(std::string text) {
    if (!text.empty() && text.back() != '.') text += '.';
    return text;
}

}  // namespace

std::string NetworkEndpoint::description() const {
    if (const auto* any = asAnyOf(); any && !any->hostPorts.empty()) {
        return NetworkEndpoint{any->hostPorts.front()}.description();
    }
    if (const auto* hp = asHostPort()) {
        // Without brackets, host ::1 and port 5033 would run together as ::1:5033.
        bool bracket = hp->host.find(':') != std::string::npos;
        std::string host = bracket ? "[" + hp->host + "]" : hp->host;
        return host + ":" + std::to_string(hp->port);
    }
    const auto* service = asService();
    // An empty address list ends up here.
    if (!service) return {};
    const auto& s = *service;
    // For example, x, _ipp._tcp and local give x._ipp._tcp.local. with a final dot.
    std::string text = s.name + "." + withTrailingDot(s.type) + withTrailingDot(s.domain);
    if (!s.interface.empty()) text += "%" + s.interface;
    return text;
}

}  // namespace korvel::platform
