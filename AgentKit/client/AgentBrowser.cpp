// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/client/AgentBrowser.h"

#include "AgentKit/protocol/AgentProtocol.h"

#include <net/if.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <tuple>

namespace korvel {

std::optional<AgentBrowser::Found> AgentBrowser::Found::manual(std::string_view address) {
    auto parsed = AgentProtocol::parseAddress(address);
    // Port 0 cannot be connected to.
    if (!parsed || parsed->port == 0) return std::nullopt;
    return Found{AgentProtocol::addressText(parsed->host, parsed->port),
                 platform::NetworkEndpoint::hostPort(parsed->host, parsed->port),
                 true,
                 {}};
}

AgentBrowser::AgentBrowser(platform::Runtime& runtime, UpdateHandler onUpdate)
    : runtime_(runtime),
      queue_("AgentKit.Browser", runtime),
      onUpdate_(std::make_shared<UpdateHandler>(std::move(onUpdate))) {}

AgentBrowser::~AgentBrowser() {
    cancel();
}

void AgentBrowser::start() {
    std::lock_guard lock(mutex_);
    if (browser_) return;
    browser_ = std::make_unique<platform::ServiceBrowser>(
        std::string(AgentProtocol::serviceType), queue_,
        [onUpdate = onUpdate_](const std::vector<platform::DiscoveredService>& services) {
            (*onUpdate)(agentsIn(services));
        });
}

void AgentBrowser::cancel() {
    std::unique_ptr<platform::ServiceBrowser> browser;
    {
        std::lock_guard lock(mutex_);
        browser = std::move(browser_);
    }
    // The platform browser guarantees that no handler call starts once it is destroyed.
    browser.reset();
}

namespace {

// "host:port" for one resolved address; a link-local IPv6 address needs its interface.
platform::NetworkEndpoint::HostPort hostPortOf(const std::string& address, int interfaceIndex,
                                               std::uint16_t port) {
    std::string host = address;
    if (address.rfind("fe80:", 0) == 0 && interfaceIndex > 0) {
        char name[IF_NAMESIZE] = {};
        if (::if_indextoname(static_cast<unsigned>(interfaceIndex), name)) {
            host += "%";
            host += name;
        }
    }
    return {host, port};
}

}  // namespace

std::vector<AgentBrowser::Found> AgentBrowser::agentsIn(
    const std::vector<platform::DiscoveredService>& services) {
    std::map<std::tuple<std::string, std::string, std::string>, Found> byInstance;
    for (const auto& service : services) {
        auto key = std::make_tuple(service.name, service.type, service.domain);
        auto [entry, isNew] = byInstance.try_emplace(
            key,
            Found{service.name,
                  platform::NetworkEndpoint::service(service.name, service.type, service.domain),
                  false,
                  {}});
        for (const auto& address : service.addresses) {
            auto hostPort = hostPortOf(address, service.interfaceIndex, service.port);
            auto& addresses = entry->second.addresses;
            if (std::find(addresses.begin(), addresses.end(), hostPort) == addresses.end()) {
                addresses.push_back(std::move(hostPort));
            }
        }
    }
    std::vector<Found> agents;
    for (auto& [key, found] : byInstance) agents.push_back(std::move(found));
    // Byte-wise comparison of UTF-8 is code-point order: upper case before lower case.
    std::stable_sort(agents.begin(), agents.end(),
                     [](const Found& a, const Found& b) { return a.name < b.name; });
    return agents;
}

std::string AgentBrowser::failureText(const platform::NetworkError& error) {
    using Kind = platform::NetworkError::Kind;
    const std::string refused = "Verbindung abgelehnt – der Kopplungscode stimmt vermutlich nicht.";
    switch (error.kind) {
        case Kind::tls:
            return refused;
        case Kind::dns:
            return "Der Agent wurde nicht gefunden.";
        case Kind::posix:
            switch (error.code) {
                case EPIPE:
                case ECONNABORTED:
                case ECONNRESET:
                    return refused;
                case ENETUNREACH:
                case EHOSTDOWN:
                case EHOSTUNREACH:
                    return "Der Agent ist nicht erreichbar.";
                case ECONNREFUSED:
                    return "Der Agent nimmt keine Verbindung an.";
                default:
                    break;
            }
            break;
    }
    return "Verbindung fehlgeschlagen (" + error.description + ").";
}

}  // namespace korvel
