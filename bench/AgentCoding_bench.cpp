// SPDX-License-Identifier: Apache-2.0
// Throughput of the wire coding and framing: one hop event (the most frequent message of a
// trace), one arp event with the entries of a full /20 (4094), and framing of 16 KiB reads.
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "AgentKit/protocol/LineBuffer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

namespace korvel {
namespace {

AgentEvent hopEvent() {
    AgentEvent event;
    event.id = "t1";
    event.event = AgentEvent::Kind::hop;
    event.hop = TraceHop{3,
                         {{.address = "10.0.0.1", .rtt = 8.1, .flag = "!H"},
                          {},
                          {.address = "10.0.0.1", .rtt = 8.4}}};
    return event;
}

AgentEvent arpEvent(int count) {
    AgentEvent event;
    event.id = "a1";
    event.event = AgentEvent::Kind::arp;
    event.entries.emplace();
    for (int i = 1; i <= count; ++i) {
        std::string ip = "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        char mac[18];
        std::snprintf(mac, sizeof mac, "02:00:5e:00:%02x:%02x", (i >> 8) & 0xff, i & 0xff);
        event.entries->push_back(
            {.ip = ip, .mac = mac, .interface = "eth0", .responds = i % 3 != 0});
    }
    return event;
}

void encode(benchmark::State& state, const AgentEvent& event) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto line = AgentCoding::encodeLine(event);
        bytes += line->size();
        benchmark::DoNotOptimize(line);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void decode(benchmark::State& state, const AgentEvent& event) {
    std::string line = *AgentCoding::encodeLine(event);
    for (auto _ : state) {
        auto decoded = AgentCoding::decode<AgentEvent>(line);
        if (!decoded) state.SkipWithError("line did not decode");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * line.size()));
}

void BM_EncodeHopEvent(benchmark::State& state) {
    encode(state, hopEvent());
}
void BM_DecodeHopEvent(benchmark::State& state) {
    decode(state, hopEvent());
}
void BM_EncodeARPEvent4094(benchmark::State& state) {
    encode(state, arpEvent(4094));
}
void BM_DecodeARPEvent4094(benchmark::State& state) {
    decode(state, arpEvent(4094));
}

// Items are the lines taken out of the stream.
void BM_LineBufferAppend16KiB(benchmark::State& state) {
    std::string line = *AgentCoding::encodeLine(hopEvent());
    std::string stream;
    while (stream.size() < 1024 * 1024) stream += line;
    constexpr std::size_t chunk = 16 * 1024;

    LineBuffer buffer(AgentProtocol::maxLineLength);
    std::size_t offset = 0;
    std::size_t lines = 0;
    for (auto _ : state) {
        std::string_view piece = std::string_view(stream).substr(offset, chunk);
        if (piece.size() < chunk) piece = std::string_view(stream).substr(offset = 0, chunk);
        offset += chunk;
        auto result = buffer.append(piece);
        lines += result.size();
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(static_cast<int64_t>(lines));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk));
}

BENCHMARK(BM_EncodeHopEvent);
BENCHMARK(BM_DecodeHopEvent);
BENCHMARK(BM_EncodeARPEvent4094)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeARPEvent4094)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LineBufferAppend16KiB)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvel
