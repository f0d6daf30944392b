// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/server/RequestOutcome.h"
#include "AgentKit/watch/NetworkWatch.h"
#include "AgentKit/watch/WatchChange.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace korvel {

// What the agent tells a Prometheus server: the watch per network (devices present, devices
// seen since the start, changes by kind, the last round's start, duration and outcome), the
// connected clients, the requests served by kind and outcome, the failed handshakes and the
// process's start time. Updated from the watch's
// strand and the main thread, read by the metrics server's threads; every method is thread-safe.
class AgentMetrics {
  public:
    explicit AgentMetrics(std::chrono::system_clock::time_point processStart);

    void roundFinished(const NetworkWatch::Round& round);
    void changeReported(const WatchChange& change);
    void setClientCount(int clients);
    void handshakeFailed();
    void requestEnded(AgentRequest::Command command, RequestOutcome outcome);

    // The Prometheus text exposition format (0.0.4).
    std::string exposition() const;

  private:
    struct Network {
        std::size_t present = 0;
        std::set<std::string> seen;
        std::map<WatchChange::Kind, std::uint64_t> changes;
        std::chrono::system_clock::time_point lastStart;
        double lastDuration = 0;
        bool lastSucceeded = false;
        bool hadRound = false;
    };

    mutable std::mutex lock_;
    std::chrono::system_clock::time_point processStart_;
    std::map<std::string, Network> networks_;
    int clients_ = 0;
    std::uint64_t handshakeFailures_ = 0;
    std::map<std::pair<AgentRequest::Command, RequestOutcome>, std::uint64_t> requests_;
};

}  // namespace korvel
