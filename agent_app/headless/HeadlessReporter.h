// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/server/AgentServer.h"
#include "ProbeKit/interfaces/LocalNetwork.h"
#include "agent_app/core/AgentHost.h"
#include "agent_app/core/ProbingPermissions.h"

#include <functional>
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

// The headless agent's face: prints the agent's name, pairing code and permissions at start,
// then every change of status, port, reachable addresses and DNS-SD advertisement, one line
// each, in the window's wording. Lives on the main thread with the host.
class HeadlessReporter {
  public:
    using AddressSource = std::function<std::vector<ReachableAddress>(const AgentServer::Status&)>;

    HeadlessReporter(
        AgentHost& host, std::ostream& out, CodeVisibility codeVisibility,
        AddressSource addresses = [](const AgentServer::Status& status) {
            return reachableAddresses(status);
        });

    void printStart(const ProbingPermissions& permissions);
    void advertisementChanged(const AgentServer::Advertisement& advertisement);
    void showRequested();

  private:
    void statusChanged();
    void line(const std::string& text);
    void codeLine(bool regenerated);

    AgentHost& host_;
    std::ostream& out_;
    CodeVisibility codeVisibility_;
    AddressSource addresses_;
    std::string lastLabel_;
    std::optional<std::uint16_t> lastPort_;
    std::optional<std::string> lastTarget_;
    std::string lastCode_;
};

}  // namespace korvel
