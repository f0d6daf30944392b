// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/WatchFeed.h"

#include "SubnetKit/addresses/IPv4.h"

#include <array>
#include <utility>
#include <vector>

namespace korvel {
namespace {

using Continuation = platform::EventStream<AgentEvent>::Continuation;

// changeFromRecord() tries exactly these kinds. A kind added to the enumeration has to be added
// here as well, or its records are turned away.
constexpr std::array kKinds{WatchChange::Kind::joined, WatchChange::Kind::gone,
                            WatchChange::Kind::moved, WatchChange::Kind::newMAC,
                            WatchChange::Kind::renamed};

std::string dotted(std::uint32_t ip) {
    return IPv4(ip).description();
}

// Call this without holding lock_: finish() leads to unsubscribe(), which takes that lock. The
// error is yielded first because it has to be in the stream before the stream ends.
void finishWith(const std::vector<std::pair<std::string, Continuation>>& ended,
                std::string_view message) {
    for (const auto& [id, events] : ended) {
        events.yield(AgentEvent::error(id, std::string(message)));
        events.finish();
    }
}

}  // namespace

// The constructor is private, so make_shared cannot reach it. Shared ownership is required, since
// subscribe() relies on weak_from_this().
std::shared_ptr<WatchFeed> WatchFeed::create() {
    return std::shared_ptr<WatchFeed>(new WatchFeed());
}

void WatchFeed::started(const WatchPlan& plan) {
    // Built before the lock is taken, to keep the locked part down to a move. The interval goes
    // out in seconds: 15 minutes become 900.
    WatchingRecord watching{{}, plan.every.count()};
    for (const auto& network : plan.networks) watching.networks.push_back(network.description());
    std::lock_guard lock(lock_);
    watching_ = std::move(watching);
}

void WatchFeed::stopped() {
    std::vector<std::pair<std::string, Continuation>> ended;
    {
        std::lock_guard lock(lock_);
        // Cleared under the same lock as the subscriber map. A concurrent subscribe() is thus
        // either in the map and gets ended here, or finds no watch and is refused.
        watching_.reset();
        for (auto& [serial, subscriber] : subscribers_) {
            ended.emplace_back(subscriber.id, subscriber.events);
        }
        subscribers_.clear();
    }
    // Outside the lock: finishing runs each stream's termination handler, which unsubscribes.
    finishWith(ended, stoppedMessage);
}

platform::EventStream<AgentEvent> WatchFeed::subscribe(const std::string& id) {
    auto [stream, events] = platform::EventStream<AgentEvent>::create();
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(lock_);
        // The refusal is an ordinary stream holding one error event. Finishing it under the lock
        // does not re-enter unsubscribe(), because no termination handler is registered yet.
        if (!watching_) {
            events.yield(AgentEvent::error(id, std::string(notWatchingMessage)));
            events.finish();
            // A structured binding is not moved implicitly on return, hence the explicit move.
            return std::move(stream);
        }
        // The first event tells the client what it follows; changes come after it.
        AgentEvent watching{.id = id, .event = AgentEvent::Kind::watching};
        watching.watching = *watching_;
        // Yielded before the subscriber enters the map and under the lock that publish() takes, so
        // no change can get ahead of it.
        events.yield(std::move(watching));
        // The map is keyed by a serial of its own and not by the request id, so two clients using
        // the same id do not collide.
        serial = nextSerial_++;
        subscribers_.emplace(serial, Subscriber{id, events});
    }
    // The client's cancel, or its connection's end, ends the stream from the consumer's side.
    std::weak_ptr<WatchFeed> weak = weak_from_this();
    // The handler holds the feed weakly. The feed keeps the continuation, so a strong reference in
    // its handler would form a cycle.
    events.onTermination([weak, serial](platform::Termination) {
        if (auto self = weak.lock()) self->unsubscribe(serial);
    });
    return std::move(stream);
}

void WatchFeed::publish(const WatchChange& change) {
    // Converted once, then copied into the event of each subscriber.
    const WatchChangeRecord record = changeRecord(change);
    std::vector<std::pair<std::string, Continuation>> overrun;
    {
        std::lock_guard lock(lock_);
        for (auto it = subscribers_.begin(); it != subscribers_.end();) {
            auto& subscriber = it->second;
            // A client that does not read would make the agent keep every change for it.
            if (subscriber.events.pendingCount() >= maxUnread) {
                // With 1023 changes pending the client still gets this one; with 1024 it gets the
                // overrun error instead and is removed. The stream is only noted here and finished
                // after the lock is released.
                overrun.emplace_back(subscriber.id, subscriber.events);
                it = subscribers_.erase(it);
                continue;
            }
            AgentEvent event{.id = subscriber.id, .event = AgentEvent::Kind::change};
            event.change = record;
            subscriber.events.yield(std::move(event));
            ++it;
        }
    }
    finishWith(overrun, overrunMessage);
}

std::size_t WatchFeed::subscriberCount() const {
    std::lock_guard lock(lock_);
    return subscribers_.size();
}

void WatchFeed::unsubscribe(std::uint64_t serial) {
    std::lock_guard lock(lock_);
    // Erasing a serial that is already gone does nothing. That is the normal case after stopped()
    // or an overrun, which remove the entry before the handler runs.
    subscribers_.erase(serial);
}

WatchChangeRecord changeRecord(const WatchChange& change) {
    WatchChangeRecord record{std::string(kindName(change.kind)), change.network, dotted(change.ip)};
    if (change.from) record.from = dotted(*change.from);
    record.mac = change.mac;
    record.oldMAC = change.oldMAC;
    record.name = change.name;
    record.oldName = change.oldName;
    return record;
}

// Only the kind and the addresses are checked; the network, MACs and names are copied as they
// came. An unreadable earlier address rejects the whole record, while an absent one is accepted
// for every kind.
std::optional<WatchChange> changeFromRecord(const WatchChangeRecord& record) {
    WatchChange change;
    bool known = false;
    for (auto kind : kKinds) {
        if (kindName(kind) == record.kind) {
            change.kind = kind;
            known = true;
        }
    }
    auto ip = IPv4::parse(record.ip);
    if (!known || !ip) return std::nullopt;
    change.ip = ip->rawValue;
    if (record.from) {
        auto from = IPv4::parse(*record.from);
        if (!from) return std::nullopt;
        change.from = from->rawValue;
    }
    change.network = record.network;
    change.mac = record.mac;
    change.oldMAC = record.oldMAC;
    change.name = record.name;
    change.oldName = record.oldName;
    return change;
}

}  // namespace korvel
