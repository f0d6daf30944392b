// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "Common/errors/Expected.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <optional>
#include <string>

namespace korvel {

// One mtu request in a task of its own: it resolves the host and runs ProbeKit's path-MTU
// search through an ICMP prober of its own, up to the request's maximum or the MTU of the
// agent's outgoing interface. Events: `target`, one `step` per tested size, then `result` (the
// path MTU, its header bytes and the maximum) and `done`; or one error event (a refused field,
// an unresolvable host, no ICMP socket, a target that does not answer ping). Ending the stream
// sends no further probe.
namespace MTURun {

inline constexpr int minMaximum = 68;  // the smallest MTU IPv4 allows
inline constexpr int maxMaximum = 65535;
// Without a route to read the interface from: the MTU of Ethernet.
inline constexpr int usualMTU = 1500;

struct Settings {
    std::string host;
    std::optional<int> maximum;  // none: the outgoing interface's MTU

    bool operator==(const Settings&) const = default;
};

// The settings of `request`, or the German text of the first field that is out of range.
Expected<Settings, std::string> check(const AgentRequest& request);

platform::EventStream<AgentEvent> start(const AgentRequest& request, platform::Runtime& runtime);

}  // namespace MTURun

}  // namespace korvel
