// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/icmp/ProbeRequest.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <optional>

namespace korvel {

// The outcome of the probe with this sequence number (1 for the first of a run).
struct PingSample {
    std::int64_t sequence = 0;
    ProbeOutcome outcome;

    std::int64_t id() const { return sequence; }
    bool operator==(const PingSample&) const = default;
};

// The classic ping: one echo probe per interval to one target.
namespace PingRunner {

// The shortest interval between two probes. Shorter ones would flood the target (and the
// interval 0 without a count would send 65,536 probes at once and then fail at CPU speed);
// iputils allows normal users no less than 2 ms either.
inline constexpr double minimumInterval = 0.002;

// Sends `count` probes (none: until the consumer ends the stream) through `probe`, TTL 64,
// don't-fragment off, the next one `interval` seconds after the previous was sent, whether or
// not it was answered. Each outcome arrives as a sample when the probe finishes, so a late
// answer can let a later sequence overtake an earlier one. The stream ends after the last
// probe has finished; a count of 0 or less ends it at once. When the consumer ends the stream,
// no further probe is sent and those in flight run out on their own.
// Precondition: a finite interval of at least minimumInterval (std::invalid_argument).
platform::EventStream<PingSample> run(platform::Runtime& runtime, std::optional<std::int64_t> count,
                                      ProbeFunction probe, ProbeAddress target, int payloadSize,
                                      double timeout, double interval);

}  // namespace PingRunner

}  // namespace korvel
