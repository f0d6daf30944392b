// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/dnssd/DiscoveredService.h"
#include "platform/runtime/SerialQueue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvel::platform {

// Browses for one DNS-SD service type in the default domain through avahi-daemon, for as long
// as the object lives, and resolves every instance it finds.
//
// After every change the owner receives the whole current set: each instance on each
// interface that has been resolved, sorted by name, then interface. Instances that are still
// being resolved, or that cannot be, are not in it. When avahi-daemon goes away the set
// becomes empty; browsing resumes by itself when the daemon is back.
//
// Threads: construction and destruction may happen on any thread (not inside an Avahi
// callback).
class ServiceBrowser {
  public:
    using ResultsHandler = std::function<void(const std::vector<DiscoveredService>&)>;

    // Starts browsing at once. `onResultsChange` runs on `queue`. The set starts empty, and
    // that empty set is not reported. Throws std::runtime_error only when Avahi's event loop
    // cannot be set up.
    ServiceBrowser(std::string type, SerialQueue queue, ResultsHandler onResultsChange);
    // Stops browsing. Once this returns, no handler call starts.
    ~ServiceBrowser();

    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::platform
