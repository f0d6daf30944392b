// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "Common/errors/Expected.h"
#include "ProbeKit/tcp/PortScan.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace korvel {

// One scan request in a task of its own: ProbeKit's TCP connect scan of one host, run from the
// agent. Events: `target` once the host is resolved, one `port` event per open port (per port
// of any state with `all`) in the order the probes finish, `progress` as the scan goes on, then
// a `summary` with the counts by state and `done`; or one error event (a refused field, an
// unresolvable host). Ending the stream starts no further probe.
namespace ScanRun {

inline constexpr std::int64_t maxConcurrency = 256;
inline constexpr double minTimeout = 0.01;
inline constexpr double maxTimeout = 5;

struct Settings {
    std::string host;
    std::vector<std::uint16_t> ports;
    int concurrency = 128;
    double timeout = 1;
    bool banners = true;
    bool all = false;

    bool operator==(const Settings&) const = default;
};

// The settings of `request` (ports: a list as PortList reads it, or a preset name; "common" when
// absent), or the German text of the first field that is out of range.
Expected<Settings, std::string> check(const AgentRequest& request);

PortRecord portRecord(const PortResult& result);
// The counts by state as the summary carries them.
ScanSummaryRecord summaryRecord(std::int64_t ports,
                                const std::map<TCPState::Kind, std::int64_t>& counts,
                                double seconds);

platform::EventStream<AgentEvent> start(const AgentRequest& request, platform::Runtime& runtime);

}  // namespace ScanRun

}  // namespace korvel
