// SPDX-License-Identifier: Apache-2.0
#include "platform/dnssd/ServiceBrowser.h"

#include "platform/dnssd/DNSSDModule.h"
#include "platform/runtime/QueuedCallback.h"

#include <utility>

namespace korvel::platform {

// The browse itself runs in the DNS-SD module, on Avahi's poll thread; its results reach the
// owner's queue through the callback.
class ServiceBrowser::Impl {
  public:
    Impl(const std::string& type, SerialQueue queue, ResultsHandler onResultsChange)
        : callback_(std::move(queue), std::move(onResultsChange)) {
        auto browse = dnssdEntryPoint<BrowseFunction>(kBrowseSymbol);
        // Called on the poll thread, which stops before callback_ goes away.
        session_.reset(browse(type, [this](std::vector<DiscoveredService> services) {
            callback_.deliver(std::move(services));
        }));
    }

    ~Impl() {
        session_.reset();  // the poll thread stops; no delivery runs after this
        callback_.cancel();
    }

  private:
    QueuedCallback<std::vector<DiscoveredService>> callback_;
    std::unique_ptr<DNSSDSession> session_;
};

ServiceBrowser::ServiceBrowser(std::string type, SerialQueue queue, ResultsHandler onResultsChange)
    : impl_(std::make_unique<Impl>(type, std::move(queue), std::move(onResultsChange))) {}

ServiceBrowser::~ServiceBrowser() = default;

}  // namespace korvel::platform
