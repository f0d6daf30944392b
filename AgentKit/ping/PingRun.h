// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "Common/errors/Expected.h"
#include "ProbeKit/ping/PingRunner.h"
#include "ProbeKit/ping/PingStatistics.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <optional>
#include <string>

namespace korvel {

// One ping request in a task of its own: it resolves the host, sends `count` echo probes through
// an ICMP prober of its own (ProbeKit's PingRunner) and reports a `target` event, one `sample`
// event per probe as it finishes, then a `summary` event with the run's figures and `done`. A
// refused field, an unresolvable host or a missing ICMP socket give one error event. Ending the
// stream stops sending; probes in flight run out on their own.
namespace PingRun {

inline constexpr std::int64_t maxCount = 100;
inline constexpr double minInterval = 0.2;  // seconds
inline constexpr double maxInterval = 60;
inline constexpr std::int64_t maxSize = 65507;  // the largest ICMP payload over IPv4
inline constexpr double minTimeout = 0.01;
inline constexpr double maxTimeout = 5;

// A request's fields, checked, with the defaults filled in.
struct Settings {
    std::string host;
    std::optional<ProbeAddress::Family> family;  // from `ipv6`; none: IPv4 first
    std::int64_t count = 5;
    double interval = 1;
    int size = 56;
    std::optional<int> ttl;  // none: 64
    double timeout = 2;

    bool operator==(const Settings&) const = default;
};

// The settings of `request`, or the German text of the first field that is out of range.
Expected<Settings, std::string> check(const AgentRequest& request);

// ProbeKit's records as wire records.
PingSampleRecord sampleRecord(const PingSample& sample);
PingStatisticsRecord statisticsRecord(const PingStatistics& statistics);
// The outcome's wire text: echoReply, timeExceeded, unreachable, tooBig, failed or timeout.
std::string outcomeText(const ProbeOutcome& outcome);

// Starts the run of `request` on `runtime` and returns its events.
platform::EventStream<AgentEvent> start(const AgentRequest& request, platform::Runtime& runtime);

}  // namespace PingRun

}  // namespace korvel
