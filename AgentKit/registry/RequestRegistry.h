// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/registry/MeasurementRunner.h"

#include <map>
#include <memory>

namespace korvel {

// The request kinds an agent runs: a table from command to runner. Sessions look each request
// up here; `hello` and `cancel` are the session's own and never in the table. A command without
// a runner is ignored like an unknown one.
class RequestRegistry {
  public:
    // Registers `runner` for `command`. Registering hello, cancel, a command twice or no runner
    // is a broken precondition (std::logic_error).
    RequestRegistry& add(AgentRequest::Command command, std::shared_ptr<MeasurementRunner> runner);

    // The runner of `command`, or null.
    MeasurementRunner* find(AgentRequest::Command command) const;

  private:
    std::map<AgentRequest::Command, std::shared_ptr<MeasurementRunner>> runners_;
};

}  // namespace korvel
