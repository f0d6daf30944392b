// SPDX-License-Identifier: Apache-2.0
// The DNS-SD module's advertiser: ServiceAdvertiser's work on Avahi (see DNSSDModule.h).
#include "platform/dnssd/DNSSDModule.h"
#include "platform/dnssd/avahi/AvahiConnection.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

#include <utility>

namespace korvel::platform {
namespace {

using State = AdvertisementState;
using Status = State::Status;
using Deliver = std::function<void(State)>;

constexpr std::size_t kMaxLabelBytes = 63;
// Local renames tried in one go before giving up; each raises the "#<n>" suffix by one.
constexpr int kMaxLocalRenames = 100;

// Cuts a UTF-8 name to what fits in one DNS label, never inside a character.
std::string fitToLabel(std::string name) {
    if (name.size() <= kMaxLabelBytes) return name;
    std::size_t cut = kMaxLabelBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    return name;
}

std::string alternativeName(const std::string& name) {
    char* next = avahi_alternative_service_name(name.c_str());
    std::string result(next);
    avahi_free(next);
    return result;
}

// Lives on Avahi's poll thread: every member below is touched only there (or before the
// thread starts and after it stops).
class AvahiAdvertiser final : public DNSSDSession, private AvahiConnection::Events {
  public:
    AvahiAdvertiser(std::string name, std::string type, std::uint16_t port, Deliver deliver)
        : wantedName_(fitToLabel(std::move(name))),
          name_(wantedName_),
          type_(std::move(type)),
          port_(port),
          deliver_(std::move(deliver)) {
        connection_.start();
    }

    ~AvahiAdvertiser() override {
        connection_.stop();
        // Freeing the group is a blocking call to the daemon, so the service is gone when this
        // returns; freeing only the client would leave that to the daemon noticing the closed
        // connection.
        if (group_) avahi_entry_group_free(group_);
    }

  private:
    void clientStateChanged(AvahiClient* client, AvahiClientState state) override {
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (!group_) {
                    group_ = avahi_entry_group_new(client, &AvahiAdvertiser::groupCallback, this);
                    if (!group_) return fail(avahi_client_errno(client));
                }
                if (avahi_entry_group_is_empty(group_)) addService();
                break;
            case AVAHI_CLIENT_S_REGISTERING:
            case AVAHI_CLIENT_S_COLLISION:
                // The host name is being (re)registered; the service follows on S_RUNNING.
                if (group_) avahi_entry_group_reset(group_);
                report({Status::registering});
                break;
            case AVAHI_CLIENT_CONNECTING:
                report({Status::daemonUnavailable});
                break;
            default:
                break;
        }
    }

    void clientLost(int) override {
        group_ = nullptr;
        // A new daemon may well have the name free again.
        name_ = wantedName_;
        report({Status::daemonUnavailable});
    }

    void addService() {
        for (int rename = 0; rename <= kMaxLocalRenames; ++rename) {
            int result = avahi_entry_group_add_service(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
                type_.c_str(), nullptr, nullptr, port_, static_cast<const char*>(nullptr));
            if (result == AVAHI_ERR_COLLISION) {
                // Another client of this daemon has the name: the daemon says so at once.
                name_ = alternativeName(name_);
                avahi_entry_group_reset(group_);
                continue;
            }
            if (result == AVAHI_OK) result = avahi_entry_group_commit(group_);
            if (result != AVAHI_OK) fail(result);
            return;
        }
        fail(AVAHI_ERR_COLLISION);
    }

    static void groupCallback(AvahiEntryGroup* group, AvahiEntryGroupState state, void* self) {
        auto& impl = *static_cast<AvahiAdvertiser*>(self);
        // Also skips calls made inside avahi_entry_group_new and late ones of a lost client.
        if (group != impl.group_) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                impl.report({Status::advertised, impl.name_});
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another host on the link has the name; probing found it after the commit.
                impl.name_ = alternativeName(impl.name_);
                avahi_entry_group_reset(group);
                impl.report({Status::registering});
                impl.addService();
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                impl.fail(avahi_client_errno(avahi_entry_group_get_client(group)));
                break;
            default:
                break;
        }
    }

    void fail(int avahiError) { report({Status::failed, {}, avahi_strerror(avahiError)}); }

    void report(const State& state) {
        if (state == reported_) return;
        reported_ = state;
        deliver_(state);
    }

    const std::string wantedName_;
    std::string name_;  // the name being registered: wantedName_ or an alternative of it
    const std::string type_;
    const std::uint16_t port_;
    const Deliver deliver_;
    AvahiEntryGroup* group_ = nullptr;
    State reported_;
    AvahiConnection connection_{*this};  // last: its thread stops before the rest goes away
};

}  // namespace

}  // namespace korvel::platform

extern "C" __attribute__((visibility("default"))) korvel::platform::DNSSDSession*
korvel_dnssd_advertise(const std::string& name, const std::string& type, std::uint16_t port,
                       korvel::platform::Deliver deliver) {
    return new korvel::platform::AvahiAdvertiser(name, type, port, std::move(deliver));
}
