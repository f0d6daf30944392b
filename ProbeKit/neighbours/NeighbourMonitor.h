// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/neighbours/NeighbourMessages.h"
#include "platform/runtime/Runtime.h"

#include <asio/awaitable.hpp>

#include <memory>
#include <vector>

namespace korvel {

// Collects the complete IPv4 neighbour entries the kernel announces while the monitor lives.
// The neighbour table holds only a few hundred entries and forgets complete ones under pressure,
// so after a long sweep a single read misses most of the hosts that answered; the entries seen
// here fill the gap. It listens in the network namespace of the thread that starts it; its
// socket is watched on the runtime's I/O threads, on a strand of its own.
class NeighbourMonitor {
  public:
    // Subscribes to neighbour notifications; nothing when the subscription fails.
    static std::unique_ptr<NeighbourMonitor> start(platform::Runtime& runtime);
    // Stops watching; notifications still queued are dropped.
    ~NeighbourMonitor();
    NeighbourMonitor(const NeighbourMonitor&) = delete;
    NeighbourMonitor& operator=(const NeighbourMonitor&) = delete;

    // The latest complete state of every (address, interface) announced so far, in the order
    // they were first seen, notifications already queued included. An entry stays after the
    // kernel deleted it or marked it failed; a new hardware address replaces the old one. Any
    // thread.
    std::vector<NeighbourMessages::CompleteNeighbour> entries();

    // True when the kernel dropped notifications because the reader fell behind.
    bool lostNotifications() const;

  private:
    struct Watch;
    // Drains the socket whenever it becomes readable, until the monitor is dropped.
    static asio::awaitable<void> watchLoop(std::shared_ptr<Watch> watch);
    explicit NeighbourMonitor(std::shared_ptr<Watch> watch) : watch_(std::move(watch)) {}
    std::shared_ptr<Watch> watch_;
};

}  // namespace korvel
