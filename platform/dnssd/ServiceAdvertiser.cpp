// SPDX-License-Identifier: Apache-2.0
#include "platform/dnssd/ServiceAdvertiser.h"

#include "platform/dnssd/DNSSDModule.h"
#include "platform/runtime/QueuedCallback.h"

#include <utility>

namespace korvel::platform {

// The advertisement itself runs in the DNS-SD module, on Avahi's poll thread; its state changes
// reach the owner's queue through the callback.
class ServiceAdvertiser::Impl {
  public:
    Impl(const std::string& name, const std::string& type, std::uint16_t port, SerialQueue queue,
         StateHandler onStateChange)
        : callback_(std::move(queue), std::move(onStateChange)) {
        auto advertise = dnssdEntryPoint<AdvertiseFunction>(kAdvertiseSymbol);
        // Called on the poll thread, which stops before callback_ goes away.
        session_.reset(
            advertise(name, type, port, [this](State state) { callback_.deliver(state); }));
    }

    ~Impl() {
        // Withdraws the service and stops the poll thread; no delivery runs after this.
        session_.reset();
        callback_.cancel();
    }

  private:
    QueuedCallback<State> callback_;
    std::unique_ptr<DNSSDSession> session_;
};

ServiceAdvertiser::ServiceAdvertiser(std::string name, std::string type, std::uint16_t port,
                                     SerialQueue queue, StateHandler onStateChange)
    : impl_(std::make_unique<Impl>(name, type, port, std::move(queue), std::move(onStateChange))) {}

ServiceAdvertiser::~ServiceAdvertiser() = default;

}  // namespace korvel::platform
