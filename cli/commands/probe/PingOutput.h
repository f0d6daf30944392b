// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "cli/support/Context.h"

#include <nlohmann/json.hpp>

#include <string>

// How `korvel ping` shows its probes and its summary, measured here or by an agent: both hand
// over the protocol's records, so the two print the same.
namespace korvel::cli::PingOutput {

// {"type":"sample","seq","outcome","from","rtt","ttl"|"code"|"mtu"|"message"}.
nlohmann::json sampleJSON(const PingSampleRecord& sample);
// "64 bytes from 192.0.2.1: seq=1 ttl=64 time=0.045 ms" and the other outcomes' lines.
std::string sampleLine(const PingSampleRecord& sample, int size, double timeout);

// The summary block, or {"type":"summary","host","address","sent","received","loss",…}.
void printSummary(const Context& context, bool json, const std::string& host,
                  const std::string& address, const PingStatisticsRecord& statistics);

}  // namespace korvel::cli::PingOutput
