// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "ProbeKit/survey/IPv6Survey.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One neighbours request in a task of its own: it checks the requested interface, surveys the
// IPv6 links (IPv6Survey: echo requests to all nodes from each own address, a short wait, the
// table read), then reports the entries: one neighbours event per link (several for a link with
// more than maxEntriesPerEvent), then done. An interface it cannot survey gives one error
// event. Ending the stream during the wait stops the run without further events.
namespace NeighboursRun {

// Entries per event, so that every line stays within what a client must accept.
inline constexpr std::size_t maxEntriesPerEvent = 4096;

// Starts the run of the request `id` for `interface` (absent: every LAN link) on `runtime` and
// returns its events. Ending the stream cancels the task.
platform::EventStream<AgentEvent> start(const std::string& id,
                                        const std::optional<std::string>& interface,
                                        platform::Runtime& runtime);

// The survey's neighbours as the events of request `id`: per link of `surveyed` in its order,
// its entries in order, at most maxEntriesPerEvent per event; a link without entries gets one
// empty event.
std::vector<AgentEvent> events(const std::string& id, const std::vector<IPv6Survey::Link>& surveyed,
                               const std::vector<IPv6Neighbour>& neighbours,
                               std::size_t perEvent = maxEntriesPerEvent);

}  // namespace NeighboursRun

}  // namespace korvel
