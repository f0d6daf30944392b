// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "Common/errors/Expected.h"
#include "ProbeKit/addressing/ProbeAddress.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace korvel {

// One traceroute child and the events made from its output, as coroutines on the run's own
// strand: one reads standard output, one standard error, one waits for the exit and ends the
// run; each new hop address gets a name lookup of its own on the runtime's lookup pool.
namespace TraceRun {

using Continuation = platform::EventStream<AgentEvent>::Continuation;
// The blocking name lookup of a hop address; nothing when it has no name.
using NameLookup = std::function<std::optional<std::string>(const ProbeAddress&)>;

// Launches `program` and streams its events into `continuation`, which the run finishes. Ending
// the stream early terminates the child. Returns the launch error instead, leaving the stream
// to the caller.
Expected<void, std::error_code> start(const Continuation& continuation, const std::string& id,
                                      const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      platform::Runtime& runtime, NameLookup lookup);

}  // namespace TraceRun

}  // namespace korvel
