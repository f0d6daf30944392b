#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <optional>
#include <string>

namespace korvel {

// One arp request in a task of its own: network check, sweep, neighbour table, report.
namespace ARPRun {

// Starts the run of the request `id` for the network text `network` and returns its events.
// Ending the stream cancels the task.
platform::EventStream<AgentEvent> start(const std::string& id,
                                        const std::optional<std::string>& network,
                                        platform::Runtime& runtime);

}  // namespace ARPRun

}  // namespace korvel
