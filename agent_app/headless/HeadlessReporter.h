// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/server/AgentServer.h"
#include "ProbeKit/interfaces/LocalNetwork.h"
#include "agent_app/core/AgentHost.h"
#include "agent_app/core/ProbingPermissions.h"

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace korvel {

struct ReachableAddress {
    std::string text;  // address and port, as addressText prints them
    std::string interface;
    bool operator==(const ReachableAddress&) const = default;
};

// The addresses under which the agent can be reached: one per local IPv4 interface, with the
// bound port (5033 while none is known).
std::vector<ReachableAddress> reachableAddresses(const AgentServer::Status& status);
std::vector<ReachableAddress> reachableAddresses(const AgentServer::Status& status,
                                                 const std::vector<LocalInterface>& interfaces);

// Whether the pairing code may be printed: not when the output may end up in a log (anything
// but a terminal, or systemd's journal, which announces itself with JOURNAL_STREAM), since
// whoever reads the log could pair. `korvel-agent --show-code` prints it on request.
enum class CodeVisibility { shown, hidden };
CodeVisibility codeVisibilityFor(int fd);

// How often the headless agent reports its status, and the timer that brings a held-back
// report: the clock and the timer are the program's (a Qt timer on the main thread), a test's
// are its own.
struct StatusPacing {
    using Clock = std::chrono::steady_clock;
    // Runs the work once after the delay, on the reporter's thread.
    using Delay = std::function<void(Clock::duration delay, std::function<void()> work)>;

    Clock::duration interval = std::chrono::seconds(1);
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
    Delay after;
};

// The headless agent's face: prints the agent's name, pairing code and permissions at start,
// then the changes of status, port, reachable addresses and DNS-SD advertisement, one line
// each, in the window's wording. Status changes are coalesced: a busy agent changes its status
// twice per connection, so the current status is printed at most once per interval, and a
// change held back is printed when the interval is over (or when the reporter goes). Text from
// outside (the latest request, names, error texts) is printed with its control characters
// made visible. Lives on the main thread with the host.
class HeadlessReporter {
  public:
    using AddressSource = std::function<std::vector<ReachableAddress>(const AgentServer::Status&)>;

    HeadlessReporter(
        AgentHost& host, std::ostream& out, CodeVisibility codeVisibility, StatusPacing pacing,
        AddressSource addresses = [](const AgentServer::Status& status) {
            return reachableAddresses(status);
        });
    ~HeadlessReporter();
    HeadlessReporter(const HeadlessReporter&) = delete;
    HeadlessReporter& operator=(const HeadlessReporter&) = delete;

    void printStart(const ProbingPermissions& permissions);
    void advertisementChanged(const AgentServer::Advertisement& advertisement);
    void showRequested();

  private:
    void statusChanged();
    void printStatus();
    void line(const std::string& text);
    void codeLine(bool regenerated);

    AgentHost& host_;
    std::ostream& out_;
    CodeVisibility codeVisibility_;
    StatusPacing pacing_;
    AddressSource addresses_;
    std::optional<StatusPacing::Clock::time_point> lastPrinted_;
    bool printPending_ = false;
    // Held by a pending timer's work: the reporter may be gone when it runs.
    std::shared_ptr<HeadlessReporter*> self_ = std::make_shared<HeadlessReporter*>(this);
    std::string lastLabel_;
    std::optional<std::uint16_t> lastPort_;
    std::optional<std::string> lastTarget_;
    std::string lastCode_;
};

}  // namespace korvel
