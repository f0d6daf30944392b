// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/dnssd/ServiceBrowser.h"
#include "platform/net/NetworkEndpoint.h"
#include "platform/net/NetworkError.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Finds agents on the local network by DNS-SD and reports the whole current list, sorted by
// name, after every change. Callbacks run on the browser's queue ("AgentKit.Browser").
class AgentBrowser {
  public:
    // One agent: found by browsing (a DNS-SD service endpoint) or typed in (host and port).
    struct Found {
        std::string name;
        platform::NetworkEndpoint endpoint;
        bool isManual = false;
        // Where a found agent was resolved to ("host:port" of each address), for display;
        // empty for a manual entry. Not part of the entry's equality.
        std::vector<platform::NetworkEndpoint::HostPort> addresses;

        bool operator==(const Found& other) const {
            return name == other.name && endpoint == other.endpoint && isManual == other.isManual;
        }
        // Two entries with the same name are the same item of a displayed list.
        const std::string& listIdentity() const { return name; }

        // An entry for a typed address ("host", "host:port", "[v6]:port"); nothing when the
        // text is not an agent address.
        static std::optional<Found> manual(std::string_view address);
    };

    using UpdateHandler = std::function<void(const std::vector<Found>&)>;

    // Set up, not browsing yet.
    AgentBrowser(platform::Runtime& runtime, UpdateHandler onUpdate);
    ~AgentBrowser();
    AgentBrowser(const AgentBrowser&) = delete;
    AgentBrowser& operator=(const AgentBrowser&) = delete;

    // Starts browsing; callable from any thread. A second call does nothing.
    void start();
    // Stops browsing; no update starts after this returns.
    void cancel();

    // The list for one result set of the DNS-SD browser: one entry per instance (Avahi reports
    // an instance once per interface and protocol), sorted by name, byte-wise and so
    // case-sensitive ("B" before "a").
    static std::vector<Found> agentsIn(const std::vector<platform::DiscoveredService>& services);

    // The German text shown when connecting to an agent fails with `error`.
    static std::string failureText(const platform::NetworkError& error);

  private:
    platform::Runtime& runtime_;
    platform::SerialQueue queue_;
    std::shared_ptr<UpdateHandler> onUpdate_;
    std::mutex mutex_;
    std::unique_ptr<platform::ServiceBrowser> browser_;
};

}  // namespace korvel
