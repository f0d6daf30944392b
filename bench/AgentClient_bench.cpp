// SPDX-License-Identifier: Apache-2.0
// The client's fixed costs: deriving the key from a pairing code (what every `korvel hello`
// pays before its handshake) and routing the largest event the agent sends, the ARP table of a
// whole /20, through the client's line buffer and decoder.
#include "AgentKit/client/AgentConnection.h"
#include "AgentKit/client/ReplyRouter.h"
#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"

#include <benchmark/benchmark.h>

namespace {

using namespace korvel;

void BM_PairingKeyDerivation(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(AgentPairing::key("7K3M-Q9TZ-0B4R"));
}
BENCHMARK(BM_PairingKeyDerivation)->Unit(benchmark::kMillisecond);

void BM_RouteFullSlash20Table(benchmark::State& state) {
    AgentEvent table;
    table.event = AgentEvent::Kind::arp;
    table.id = "a1";
    table.entries.emplace();
    for (int host = 1; host <= 4094; ++host) {
        table.entries->push_back(
            {"198.18." + std::to_string(16 + host / 256) + "." + std::to_string(host % 256),
             "02:4b:00:00:01:02", "eth0", true});
    }
    const std::string line = *AgentCoding::encodeLine(table);
    for (auto _ : state) {
        ReplyRouter router(AgentConnection::replyLineLimit);
        auto [stream, sink] = platform::EventStream<AgentEvent>::create();
        router.add("a1", sink);
        // In the 16 KiB pieces the connection receives.
        for (std::size_t offset = 0; offset < line.size(); offset += 16384) {
            router.receive(std::string_view(line).substr(offset, 16384));
        }
        benchmark::DoNotOptimize(stream.bufferedCount());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
    state.counters["line_bytes"] = static_cast<double>(line.size());
}
BENCHMARK(BM_RouteFullSlash20Table)->Unit(benchmark::kMillisecond);

}  // namespace
