// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/registry/MeasurementRunner.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvel {

// Who may have a kind answered: every paired client, or only while the agent's owner allows
// the toolkit (ToolkitSwitch) beyond the trace and the ARP table the agent promises.
enum class RequestAccess { always, toolkit };

// The request kinds an agent runs: a table from command to runner. Sessions look each request
// up here; `hello` and `cancel` are the session's own and never in the table. A command without
// a runner is ignored like an unknown one.
class RequestRegistry {
  public:
    // Registers `runner` for `command`. Registering hello, cancel, a command twice or no runner
    // is a broken precondition (std::logic_error).
    RequestRegistry& add(AgentRequest::Command command, std::shared_ptr<MeasurementRunner> runner,
                         RequestAccess access = RequestAccess::always);

    // The runner of `command`, or null.
    MeasurementRunner* find(AgentRequest::Command command) const;
    // Whether `command` is registered as a toolkit kind.
    bool needsToolkit(AgentRequest::Command command) const;
    // The wire texts of the kinds a hello lists: every registered kind, the toolkit kinds only
    // when `toolkitAllowed`; in the order of the protocol's command table.
    std::vector<std::string> served(bool toolkitAllowed) const;

  private:
    struct Entry {
        std::shared_ptr<MeasurementRunner> runner;
        RequestAccess access = RequestAccess::always;
    };
    std::map<AgentRequest::Command, Entry> runners_;
};

}  // namespace korvel
