// SPDX-License-Identifier: Apache-2.0
// The traceroute runner against traceroute run directly, and the delay between a hop line
// being printed and its event reaching the consumer.
//
// TraceLab/RunnerVsDirect runs only inside the namespace lab that bench/traceroute_lab.sh
// builds (it sets KORVEL_TRACE_LAB_TARGET); elsewhere it is not registered.
#include "AgentKit/trace/TracerouteRunner.h"
#include "platform/runtime/Task.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

namespace korvel {
namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Consumes a stream in a task, as a request session does, and returns once it has ended.
void consume(platform::EventStream<AgentEvent> stream,
             const std::function<void(const AgentEvent&)>& onEvent) {
    std::promise<void> ended;
    auto holder = std::make_shared<platform::EventStream<AgentEvent>>(std::move(stream));
    platform::spawnTask(korvel::test::sharedRuntime(),
                        [holder, &onEvent, &ended](platform::TaskHandle) -> asio::awaitable<void> {
                            while (auto event = co_await holder->next()) onEvent(*event);
                            ended.set_value();
                        });
    ended.get_future().wait();
}

// Runs a program to its end, reading its standard output as the runner would.
void runDirectly(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    test::runProgram(argv, {.errors = test::Output::discard()});
}

// Wall time of a two-hop trace through the runner (with the reverse names from the lab's hosts
// file) and of the same traceroute command run directly, alternating which goes first.
void RunnerVsDirect(benchmark::State& state, std::string target) {
    AgentRequest request;
    request.id = "bench";
    request.cmd = AgentRequest::Command::trace;
    request.host = target;
    const auto arguments = TracerouteRunner::arguments(request, target);
    const std::string program = TracerouteRunner::Programs{}.ipv4.front();
    TracerouteRunner runner(korvel::test::sharedRuntime());

    double directTotal = 0, runnerTotal = 0, tailTotal = 0;
    bool first = true;
    for (auto _ : state) {
        int hops = 0, names = 0;
        bool done = false;
        auto viaRunner = [&] {
            auto start = Clock::now();
            auto lastHop = start;
            consume(runner.run(request), [&](const AgentEvent& event) {
                if (event.event == AgentEvent::Kind::hop) lastHop = Clock::now();
                hops += event.event == AgentEvent::Kind::hop;
                names += event.event == AgentEvent::Kind::name;
                done = done || event.event == AgentEvent::Kind::done;
            });
            runnerTotal += millisecondsSince(start);
            tailTotal += millisecondsSince(lastHop);
        };
        auto direct = [&] {
            auto start = Clock::now();
            runDirectly(program, arguments);
            directTotal += millisecondsSince(start);
        };
        if (state.iterations() % 2 == 0) {
            direct();
            viaRunner();
        } else {
            viaRunner();
            direct();
        }
        if (first && !(hops == 2 && names == 2 && done)) {
            state.SkipWithError("the lab trace did not give 2 hops, 2 names and done");
            break;
        }
        first = false;
    }
    const auto runs = static_cast<double>(state.iterations());
    if (runs == 0 || directTotal == 0) return;
    state.counters["direct_ms"] = directTotal / runs;
    state.counters["runner_ms"] = runnerTotal / runs;
    state.counters["ratio"] = runnerTotal / directTotal;
    // From the last hop event to the stream's end: the wait for the last names and the exit.
    state.counters["tail_ms"] = tailTotal / runs;
}

// A stand-in traceroute that prints hop lines 2 ms apart; each carries the monotonic time of
// its printing, in milliseconds, as its round-trip time.
const char* kStampingPrinter = R"(#!/usr/bin/python3
# stand-in for the Modern traceroute for Linux: hop lines stamped with the time they are printed
import sys, time
for i in range(50):
    sys.stdout.write(" %d  127.0.0.1  %.3f ms\n" % (i % 255 + 1, time.monotonic_ns() / 1e6))
    sys.stdout.flush()
    time.sleep(0.002)
)";

void HopEventLatency(benchmark::State& state) {
    auto dir =
        std::filesystem::temp_directory_path() / ("korvel-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    auto printer = (dir / "traceroute").string();
    std::ofstream(printer) << kStampingPrinter;
    chmod(printer.c_str(), 0755);
    TracerouteRunner runner(TracerouteRunner::Programs{{printer}, {printer}},
                            korvel::test::sharedRuntime());
    AgentRequest request;
    request.id = "latency";
    request.cmd = AgentRequest::Command::trace;
    request.host = "127.0.0.1";

    std::vector<double> latencies;
    for (auto _ : state) {
        consume(runner.run(request), [&](const AgentEvent& event) {
            if (event.event != AgentEvent::Kind::hop || event.hop->probes.empty()) return;
            double now =
                std::chrono::duration<double, std::milli>(Clock::now().time_since_epoch()).count();
            latencies.push_back((now - *event.hop->probes.front().rtt) * 1000.0);
        });
    }
    std::filesystem::remove_all(dir);
    if (latencies.empty()) {
        state.SkipWithError("no hop events");
        return;
    }
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    state.counters["lines"] = static_cast<double>(latencies.size());
    state.counters["p50_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = latencies.back();
}
BENCHMARK(HopEventLatency)->Iterations(20)->Unit(benchmark::kMillisecond);

const bool kLabRegistered = [] {
    if (const char* target = std::getenv("KORVEL_TRACE_LAB_TARGET")) {
        benchmark::RegisterBenchmark("TraceLab/RunnerVsDirect", RunnerVsDirect, std::string(target))
            ->Iterations(200)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace korvel
