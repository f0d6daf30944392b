// SPDX-License-Identifier: Apache-2.0
// The DNS-SD module's browser: ServiceBrowser's work on Avahi (see DNSSDModule.h).
#include "platform/dnssd/DNSSDModule.h"
#include "platform/dnssd/avahi/AvahiConnection.h"

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>

namespace korvel::platform {
namespace {

using Deliver = std::function<void(std::vector<DiscoveredService>)>;

// Lives on Avahi's poll thread: every member below is touched only there (or before the
// thread starts and after it stops).
class AvahiBrowser final : public DNSSDSession, private AvahiConnection::Events {
  public:
    AvahiBrowser(std::string type, Deliver deliver)
        : type_(std::move(type)), deliver_(std::move(deliver)) {
        connection_.start();
    }

    ~AvahiBrowser() override {
        connection_.stop();
        // The client, freed with the connection, frees the browser and every resolver.
    }

  private:
    // Field order gives the order of the reported set: by name, then interface.
    struct Instance {
        std::string name;
        AvahiIfIndex interfaceIndex;
        std::string type;
        std::string domain;
        auto operator<=>(const Instance&) const = default;
    };
    struct Resolved {
        std::string host;
        std::uint16_t port;
        std::string address;
    };
    // Avahi reports an instance once per IP protocol; each sighting is resolved on its own.
    struct Sighting {
        AvahiServiceResolver* resolver = nullptr;  // while resolving
        std::optional<Resolved> resolved;
    };
    using Sightings = std::map<AvahiProtocol, Sighting>;

    void clientStateChanged(AvahiClient* client, AvahiClientState state) override {
        if (state == AVAHI_CLIENT_CONNECTING || browser_) return;
        // On failure the next state change or a new client tries again.
        browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                             type_.c_str(), nullptr, AvahiLookupFlags(0),
                                             &AvahiBrowser::browseCallback, this);
    }

    void clientLost(int) override {
        browser_ = nullptr;
        instances_.clear();
        publish();
    }

    static void browseCallback(AvahiServiceBrowser* browser, AvahiIfIndex interfaceIndex,
                               AvahiProtocol protocol, AvahiBrowserEvent event, const char* name,
                               const char* type, const char* domain, AvahiLookupResultFlags,
                               void* self) {
        auto& impl = *static_cast<AvahiBrowser*>(self);
        // Events come from the poll loop, never from inside avahi_service_browser_new, so a
        // browser that is not the current one belongs to a lost client.
        if (browser != impl.browser_) return;
        switch (event) {
            case AVAHI_BROWSER_NEW:
                impl.add({name, interfaceIndex, type, domain}, protocol,
                         avahi_service_browser_get_client(browser));
                break;
            case AVAHI_BROWSER_REMOVE:
                impl.remove({name, interfaceIndex, type, domain}, protocol);
                break;
            case AVAHI_BROWSER_FAILURE:
                // Nothing is tracked any more; a new client browses again.
                avahi_service_browser_free(browser);
                impl.browser_ = nullptr;
                impl.forgetAll();
                break;
            default:
                break;
        }
    }

    void add(const Instance& instance, AvahiProtocol protocol, AvahiClient* client) {
        Sighting& sighting = instances_[instance][protocol];
        if (sighting.resolver || sighting.resolved) return;
        sighting.resolver = avahi_service_resolver_new(
            client, instance.interfaceIndex, protocol, instance.name.c_str(), instance.type.c_str(),
            instance.domain.c_str(), AVAHI_PROTO_UNSPEC, AvahiLookupFlags(0),
            &AvahiBrowser::resolveCallback, this);
    }

    void remove(const Instance& instance, AvahiProtocol protocol) {
        auto found = instances_.find(instance);
        if (found == instances_.end()) return;
        Sightings& sightings = found->second;
        if (auto sighting = sightings.find(protocol); sighting != sightings.end()) {
            if (sighting->second.resolver) avahi_service_resolver_free(sighting->second.resolver);
            sightings.erase(sighting);
        }
        if (sightings.empty()) instances_.erase(found);
        publish();
    }

    void forgetAll() {
        for (auto& [instance, sightings] : instances_) {
            for (auto& [protocol, sighting] : sightings) {
                if (sighting.resolver) avahi_service_resolver_free(sighting.resolver);
            }
        }
        instances_.clear();
        publish();
    }

    static void resolveCallback(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                                AvahiResolverEvent event, const char*, const char*, const char*,
                                const char* host, const AvahiAddress* address, std::uint16_t port,
                                AvahiStringList*, AvahiLookupResultFlags, void* self) {
        auto& impl = *static_cast<AvahiBrowser*>(self);
        Sighting* sighting = impl.sightingResolvedBy(resolver);
        // A resolver of a lost client is freed with that client.
        if (!sighting) return;
        sighting->resolver = nullptr;
        avahi_service_resolver_free(resolver);
        // A sighting that cannot be resolved stays out of the set until it is seen anew.
        if (event != AVAHI_RESOLVER_FOUND) return;
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        sighting->resolved = Resolved{host, port, text};
        impl.publish();
    }

    Sighting* sightingResolvedBy(AvahiServiceResolver* resolver) {
        for (auto& [instance, sightings] : instances_) {
            for (auto& [protocol, sighting] : sightings) {
                if (sighting.resolver == resolver) return &sighting;
            }
        }
        return nullptr;
    }

    void publish() {
        std::vector<DiscoveredService> services;
        for (const auto& [instance, sightings] : instances_) {
            std::optional<DiscoveredService> service;
            for (const auto& [protocol, sighting] : sightings) {
                if (!sighting.resolved) continue;
                if (!service) {
                    service = DiscoveredService{instance.name,
                                                instance.type,
                                                instance.domain,
                                                instance.interfaceIndex,
                                                sighting.resolved->host,
                                                sighting.resolved->port,
                                                {}};
                }
                service->addresses.push_back(sighting.resolved->address);
            }
            if (!service) continue;
            auto& addresses = service->addresses;
            std::sort(addresses.begin(), addresses.end());
            addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
            services.push_back(std::move(*service));
        }
        if (services == reported_) return;
        reported_ = services;
        deliver_(std::move(services));
    }

    const std::string type_;
    const Deliver deliver_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<Instance, Sightings> instances_;
    std::vector<DiscoveredService> reported_;
    AvahiConnection connection_{*this};  // last: its thread stops before the rest goes away
};

}  // namespace

}  // namespace korvel::platform

extern "C" __attribute__((visibility("default"))) korvel::platform::DNSSDSession*
korvel_dnssd_browse(const std::string& type, korvel::platform::Deliver deliver) {
    return new korvel::platform::AvahiBrowser(type, std::move(deliver));
}
