// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/arp/ARPNetworkError.h"
#include "AgentKit/protocol/AgentRecords.h"
#include "Common/errors/Expected.h"
#include "ProbeKit/survey/LANSurvey.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel {

// One arp request in a task of its own: it checks the requested IPv4 network, surveys it
// (LANSurvey: an ICMP sweep through a prober of its own, the neighbour monitor, the table read),
// then reports the neighbour entries of that network, each marked with whether it answered, in
// numeric order: one arp event, then done. A refused network gives one error event. Ending the
// stream during the sweep stops the run without further events.
namespace ARPRun {

// The largest usable host count a request may name: a /20 (4094 hosts) is swept, a /19 (8190)
// refused.
inline constexpr std::uint64_t maxHosts = 4096;
// Starts the run of the request `id` for the network text `network` on `runtime` and returns
// its events. Ending the stream cancels the task.
platform::EventStream<AgentEvent> start(const std::string& id,
                                        const std::optional<std::string>& network,
                                        platform::Runtime& runtime);

// The network a request names, host bits cleared. Only "address/prefix" is accepted, with
// spaces and tabs around it; anything else (a bare address, an address and a mask, a line
// break) is invalid, and so is a network with more than maxHosts usable hosts.
Expected<IPv4Network, ARPNetworkError> checkNetwork(const std::optional<std::string>& text);

// The survey's neighbours as wire records, in its order, `responds` telling whether the address
// answered the sweep.
std::vector<ARPRecord> records(const LANSurvey::Result& survey);

}  // namespace ARPRun

}  // namespace korvel
