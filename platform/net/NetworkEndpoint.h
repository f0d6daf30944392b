// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace korvel::platform {

// Where a connection goes or comes from. A plain value with equality and a display text; new
// kinds of endpoint are added as further alternatives.
struct NetworkEndpoint {
    // A host name or numeric address, and a port. Names are resolved when a connection starts.
    struct HostPort {
        std::string host;
        std::uint16_t port = 0;
        bool operator==(const HostPort&) const = default;
    };

    // A DNS-SD service instance, as found by browsing; the interface is empty when any will do.
    struct Service {
        std::string name;
        std::string type;
        std::string domain;
        std::string interface;
        bool operator==(const Service&) const = default;
    };

    std::variant<HostPort, Service> value;

    static NetworkEndpoint hostPort(std::string host, std::uint16_t port) {
        return {HostPort{std::move(host), port}};
    }
    static NetworkEndpoint service(std::string name, std::string type, std::string domain,
                                   std::string interface = {}) {
        return {Service{std::move(name), std::move(type), std::move(domain), std::move(interface)}};
    }

    const HostPort* asHostPort() const { return std::get_if<HostPort>(&value); }
    const Service* asService() const { return std::get_if<Service>(&value); }

    // "host:port", with IPv6 literals in brackets ("[::1]:5033"); a service as
    // "name.type.domain", with "%interface" when it is bound to one.
    std::string description() const;

    bool operator==(const NetworkEndpoint&) const = default;
};

}  // namespace korvel::platform
