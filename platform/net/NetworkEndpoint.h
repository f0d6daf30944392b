// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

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

    // Several addresses of one peer (a DNS-SD instance's), tried in turn as a name's are.
    struct AnyOf {
        std::vector<HostPort> hostPorts;
        bool operator==(const AnyOf&) const = default;
    };

    std::variant<HostPort, Service, AnyOf> value;

    static NetworkEndpoint hostPort(std::string host, std::uint16_t port) {
        return {HostPort{std::move(host), port}};
    }
    static NetworkEndpoint service(std::string name, std::string type, std::string domain,
                                   std::string interface = {}) {
        return {Service{std::move(name), std::move(type), std::move(domain), std::move(interface)}};
    }

    // Precondition: at least one.
    static NetworkEndpoint anyOf(std::vector<HostPort> hostPorts) {
        return {AnyOf{std::move(hostPorts)}};
    }

    const HostPort* asHostPort() const { return std::get_if<HostPort>(&value); }
    const Service* asService() const { return std::get_if<Service>(&value); }
    const AnyOf* asAnyOf() const { return std::get_if<AnyOf>(&value); }

    // "host:port", with IPv6 literals in brackets ("[::1]:5033"); a service as
    // "name.type.domain", with "%interface" when it is bound to one; several addresses as the
    // first one's.
    std::string description() const;

    bool operator==(const NetworkEndpoint&) const = default;
};

}  // namespace korvel::platform
