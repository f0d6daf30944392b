// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/survey/LANNeighbour.h"
#include "ProbeKit/sweep/PingSweep.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Who is on an IPv4 network of the LAN: every address is swept with ICMP echo, which also makes
// the kernel resolve each reachable host, while a NeighbourMonitor collects the entries the
// kernel announces; then the table is read and completed by those announcements. The table
// holds only a few hundred entries machine-wide and forgets complete ones under the pressure of
// a large sweep, so a read after the sweep alone would miss most hosts. The survey fills the
// neighbour table of the calling thread's network namespace.
namespace korvel::LANSurvey {

// The sweep's window and the time-out of each of its probes (seconds).
inline constexpr int sweepConcurrency = 128;
inline constexpr double sweepTimeout = 0.8;

struct Result {
    // The hosts that answered, with their round-trip times, in the order they answered.
    std::vector<PingSweep::Host> answering;
    // The table's entries inside the network, in ascending order of the address (entries of one
    // address in table order).
    std::vector<LANNeighbour> neighbours;
};

// How far the sweep has come: addresses done of all, hosts that answered so far.
struct Progress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t answered = 0;
};
using ProgressHandler = std::function<void(const Progress&)>;

// Surveys `network` through `prober`, which the survey closes when its sweep ends. Without a
// prober (no ICMP socket) nothing is swept: the table is reported as it is, nobody answered.
// `onProgress` (may be empty) is called on the sweep's progress events, in the caller's
// coroutine. Nothing when `task` (a default handle: never) was cancelled during the sweep; the
// table read itself runs on the runtime's worker pool. The arguments are the caller's named
// objects, which outlive the survey: the co_await expression then holds no temporary that owns
// memory (GCC 12 may destroy those twice).
asio::awaitable<std::optional<Result>> survey(platform::Runtime& runtime,
                                              const IPv4Network& network,
                                              const std::shared_ptr<ICMPProber>& prober,
                                              const platform::TaskHandle& task,
                                              const ProgressHandler& onProgress);

// The entries of `table` whose address lies in `network`, in ascending order of the address
// (stable).
std::vector<LANNeighbour> inNetwork(std::vector<LANNeighbour> table, const IPv4Network& network);

}  // namespace korvel::LANSurvey
