#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "ProbeKit/neighbours/NetlinkSocket.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace korvel {

// Collects the complete IPv4 neighbour entries the kernel announces while the monitor lives.
// The neighbour table holds only a few hundred entries and forgets complete ones under pressure,
// so after a long sweep a single read misses most of the hosts that answered; the entries seen
// here fill the gap (ARPTable::merge). It listens in the network namespace of the thread that
// starts it, on a reader thread of its own that the destructor stops.
class NeighbourMonitor {
  public:
    // Subscribes to neighbour notifications; nothing when the subscription fails.
    static std::unique_ptr<NeighbourMonitor> start();
    ~NeighbourMonitor();
    NeighbourMonitor(const NeighbourMonitor&) = delete;
    NeighbourMonitor& operator=(const NeighbourMonitor&) = delete;

    // The latest complete state of every (address, interface) announced so far, in the order
    // they were first seen, notifications already queued included. An entry stays after the
    // kernel deleted it or marked it failed; a new hardware address replaces the old one.
    std::vector<ARPRecord> entries();

    // True when the kernel dropped notifications because the reader fell behind.
    bool lostNotifications() const { return lost_; }

  private:
    NeighbourMonitor(NetlinkSocket socket, int stopEvent);
    void readLoop();
    // Receives and records every queued notification; the caller holds mutex_. False when the
    // socket failed for good.
    bool drainLocked();

    NetlinkSocket socket_;
    int stopEvent_;  // eventfd that wakes the reader to end it
    std::mutex mutex_;
    std::vector<ARPRecord> records_;
    std::map<std::pair<std::uint32_t, std::int32_t>, std::size_t> positions_;
    std::vector<std::uint8_t> buffer_;
    std::atomic<bool> lost_{false};
    std::thread reader_;
};

}  // namespace korvel
