// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/metrics/AgentMetrics.h"
#include "AgentKit/watch/ChangeHook.h"
#include "AgentKit/watch/NetworkWatch.h"
#include "AgentKit/watch/WatchFeed.h"
#include "AgentKit/watch/WatchPlan.h"
#include "Common/errors/Expected.h"
#include "agent_app/core/ChangeNotifier.h"
#include "platform/runtime/Runtime.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// The watch as the agent program is asked for it: on the command line, else in the settings
// file ("watch.networks": a list of networks, "watch.every": an interval, "watch.onChange": a
// command). The command line wins for each of the three it names.
struct WatchChoices {
    std::vector<std::string> networks;
    std::optional<std::string> every;
    std::optional<std::string> onChange;
};

// The networks and the interval of `plan` as the agent shows them: "192.168.1.0/24 alle 15m".
std::string watchSummary(const WatchPlan& plan);

// What the agent runs: nothing when no network is named.
struct WatchSetup {
    WatchPlan plan;
    std::optional<ChangeHook::Command> onChange;
};
Expected<std::optional<WatchSetup>, WatchOptionError> watchSetup(const WatchChoices& commandLine,
                                                                 const WatchChoices& settings);

// The running watch and where its changes go: each change as a line to `printLine` (the
// program's standard output), or, when standard output is the journal, as a journal entry with
// the KORVEL_* fields; as a desktop notification when the session bus has a notification
// server; to the --on-change command when there is one; and to the clients that subscribed
// through the feed. Problems go to `printProblem` as lines.
class AgentWatch {
  public:
    struct Output {
        std::function<void(const std::string&)> printLine;
        std::function<void(const std::string&)> printProblem;
        bool journal = false;                   // standard output is the journal
        std::shared_ptr<AgentMetrics> metrics;  // may be null
        std::shared_ptr<WatchFeed> feed;        // may be null
        bool notifications = true;              // desktop notifications, when a server answers
    };

    AgentWatch(platform::Runtime& runtime, const WatchSetup& setup,
               std::filesystem::path historyDirectory, Output output);
    ~AgentWatch();
    AgentWatch(const AgentWatch&) = delete;
    AgentWatch& operator=(const AgentWatch&) = delete;

    // The line that says what is watched, for the program's start.
    std::string startLine() const;

  private:
    std::shared_ptr<ChangeHook> hook_;
    std::shared_ptr<ChangeNotifier> notifier_;
    std::shared_ptr<WatchFeed> feed_;
    std::shared_ptr<NetworkWatch> watch_;
};

}  // namespace korvel
