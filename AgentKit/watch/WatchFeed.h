// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/watch/WatchChange.h"
#include "AgentKit/watch/WatchPlan.h"
#include "platform/runtime/EventStream.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The watch's changes for the clients that subscribed to them (`watch` requests). The agent
// makes one feed before its servers, hands it to the watch runner of every server, and the
// running watch publishes each change into it. A subscription is an endless event stream: one
// `watching` event, then a `change` event per change, until the client cancels or goes away,
// or the watch stops. Any thread.
class WatchFeed : public std::enable_shared_from_this<WatchFeed> {
  public:
    // The answer to a subscription while the agent watches no network.
    static constexpr std::string_view notWatchingMessage =
        "Dieser Agent beobachtet kein Netz (korvel-agent --watch).";
    // The last event of the subscriptions when the watch stops.
    static constexpr std::string_view stoppedMessage = "Der Agent beobachtet das Netz nicht mehr.";
    // The last event of a subscription whose client leaves this many changes unread.
    static constexpr std::string_view overrunMessage =
        "Zu viele Änderungen blieben ungelesen; das Abonnement ist beendet.";
    static constexpr std::size_t maxUnread = 1024;

    static std::shared_ptr<WatchFeed> create();

    // The watch runs `plan` from now on; subscriptions are accepted.
    void started(const WatchPlan& plan);
    // The watch is over: every subscription ends with stoppedMessage, new ones are refused.
    void stopped();

    // A subscription for request `id`: an error event at once while nothing is watched.
    platform::EventStream<AgentEvent> subscribe(const std::string& id);
    // Sends `change` to every subscription.
    void publish(const WatchChange& change);

    std::size_t subscriberCount() const;

  private:
    WatchFeed() = default;
    void unsubscribe(std::uint64_t serial);

    struct Subscriber {
        std::string id;
        platform::EventStream<AgentEvent>::Continuation events;
    };
    mutable std::mutex lock_;
    std::optional<WatchingRecord> watching_;
    std::map<std::uint64_t, Subscriber> subscribers_;
    std::uint64_t nextSerial_ = 0;
};

// The wire form of a change, and back: nothing for a record whose kind or addresses are not
// those of a change (a newer or a broken agent).
WatchChangeRecord changeRecord(const WatchChange& change);
std::optional<WatchChange> changeFromRecord(const WatchChangeRecord& record);

}  // namespace korvel
