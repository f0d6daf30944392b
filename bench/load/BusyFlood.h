// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "TLSClient.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace korvel::bench {

// A paired client that floods a busy connection: it starts a trace that runs until cancelled,
// then sends `linesPerSecond` trace requests with new ids for `duration`, each of which the
// agent answers with the busy error. Either it reads those answers as they come, or it never
// reads (the agent's answers pile up on its side). Meanwhile a second client says hello
// continuously.
struct BusyFloodConfig {
    int linesPerSecond = 10000;
    std::chrono::seconds duration{10};
    bool readsReplies = true;
};

struct BusyFloodReport {
    std::size_t sent = 0;                           // request lines sent in the flood
    std::size_t busyAnswers = 0;                    // busy errors received (when reading)
    bool connectionClosed = false;                  // the agent closed the flooding connection
    double seconds = 0;                             // how long sending took
    long cpuMilliseconds = 0;                       // the agent's CPU time during the flood
    long rssBefore = 0, rssPeak = 0, rssAfter = 0;  // kB; after: once the flooder is gone
    std::vector<double> hellos;                     // the second client's hello round trips, ms
    bool secondFailed = false;
};

// `query` asks the agent process ("cpu", "rss", "clients"); `second` is the hello client.
BusyFloodReport busyFlood(std::uint16_t port, const PSKClientContext& context, TLSClient& second,
                          const std::function<long(const std::string&)>& query,
                          const BusyFloodConfig& config);

}  // namespace korvel::bench
