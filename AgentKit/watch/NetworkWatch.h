// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/watch/ChangeTracker.h"
#include "AgentKit/watch/LANScanRecord.h"
#include "AgentKit/watch/WatchChange.h"
#include "AgentKit/watch/WatchPlan.h"
#include "HistoryKit/store/ScanStore.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"

#include <asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvel {

// The agent's watch of its LAN: every `every`, one round surveys each watched network in turn
// (LANSurvey, as an arp request), saves the scan into the agent's own history and reports what
// changed since the previous round (ChangeTracker). The first round of a network compares with
// the newest scan already in the history, or only sets the known devices when there is none.
// A round that takes longer than the interval delays the next one; rounds never overlap. The
// rounds run in one task on a strand of their own.
class NetworkWatch : public std::enable_shared_from_this<NetworkWatch> {
  public:
    // One network's part of a round.
    struct Round {
        std::string network;
        std::chrono::system_clock::time_point started;
        std::chrono::steady_clock::duration duration{};
        bool surveyed = false;    // false: the sweep could not run (no ICMP socket)
        bool saved = false;       // the scan is in the history
        std::size_t present = 0;  // devices known after the round (missed ones included)
        std::size_t changes = 0;
        std::vector<std::string> devices;  // each host of the scan: its MAC, else its address
    };

    // Called on the watch's strand, never after stop() has returned.
    struct Hooks {
        std::function<void(const WatchChange&)> onChange;
        std::function<void(const Round&)> onRound;          // may be empty
        std::function<void(const std::string&)> onProblem;  // a German text; may be empty
    };

    // The history kept by the agent itself: $STATE_DIRECTORY/ScanHistory under the system
    // service, else $XDG_DATA_HOME/korvel-agent/ScanHistory.
    static std::filesystem::path defaultHistoryDirectory();

    // `names` gives the hosts of each round their names (default: reverse DNS), so that a
    // device that is renamed is reported.
    NetworkWatch(platform::Runtime& runtime, WatchPlan plan, std::filesystem::path historyDirectory,
                 Hooks hooks, LANScanRecord::Lookup names = {});
    ~NetworkWatch();
    NetworkWatch(const NetworkWatch&) = delete;
    NetworkWatch& operator=(const NetworkWatch&) = delete;

    // Starts the rounds: the first at once, then one every `every` from the start of the last.
    void start();
    // Ends the rounds; no hook runs after this returns. A round's file write in progress runs
    // to its end on the worker pool.
    void stop();

    // One round over every watched network, for the loop and for tests that drive rounds
    // themselves. Not concurrently with another round.
    asio::awaitable<void> round(const platform::TaskHandle& task);

    const WatchPlan& plan() const { return plan_; }
    ScanStore& history() { return *store_; }

  private:
    asio::awaitable<void> loop(platform::TaskHandle task);
    asio::awaitable<void> watchOne(const IPv4Network& network, const platform::TaskHandle& task);
    void report(const std::function<void(Hooks&)>& call);

    platform::Runtime& runtime_;
    WatchPlan plan_;
    std::unique_ptr<ScanStore> store_;
    std::map<std::string, ChangeTracker> trackers_;  // by the network's text
    LANScanRecord::Lookup names_;
    std::mutex hooksLock_;
    Hooks hooks_;
    bool stopped_ = false;  // under hooksLock_
    platform::TaskHandle task_;
};

}  // namespace korvel
