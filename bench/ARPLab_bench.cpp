// SPDX-License-Identifier: Apache-2.0
// Sweeps of a lab network, as the arp request runs them, next to fping over the same network.
// bench/arp_lab.sh builds the lab and runs these inside it; they are registered only when
// KORVEL_LAB_NETWORK names the network to sweep, so a plain run of the benchmarks never probes.
//
// Every benchmark runs whole sweeps (one per iteration) and reports, per sweep:
//   wall_s   wall time
//   cpu_s    CPU time (user + system) of every thread that worked on it (fping: its process)
//   sys_s    the system part of it
//   alive    hosts that answered
//   ratio    wall time / (ceil(hosts / window) × time-out), the ideal when nobody answers
//            (sweeps only)
//   full     times the kernel's neighbour table was full meanwhile (machine-wide, so other
//            sweeps on the machine count too); each one is a send that failed
// LabARPRequest is one whole arp request for the network over TLS-PSK, as a client sees it:
// connecting to the agent's server at KORVEL_LAB_AGENT, the handshake, the request line, until
// the done line has arrived (wall_s; alive = entries reported).
#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/registry/AgentRequests.h"
#include "AgentKit/server/AgentServer.h"
#include "AgentKit/server/AgentTLS.h"
#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/sweep/PingSweep.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "platform/net/Connection.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/Task.h"
#include "support/SharedRuntime.h"
#include "support/Subprocess.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace korvel {
namespace {

constexpr double kTimeout = 0.8;

const char* labNetwork() {
    return std::getenv("KORVEL_LAB_NETWORK");
}

double seconds(const timeval& value) {
    return double(value.tv_sec) + double(value.tv_usec) / 1e6;
}

struct CPUTime {
    double user = 0;
    double system = 0;
    CPUTime operator-(const CPUTime& other) const {
        return {user - other.user, system - other.system};
    }
};

CPUTime cpuTime(const rusage& usage) {
    return {seconds(usage.ru_utime), seconds(usage.ru_stime)};
}

// Of every thread of this process.
CPUTime processCPUTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuTime(usage);
}

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The kernel's count of neighbour-table overflows (IPv4, all CPUs, machine-wide). The kernel
// shows it in the initial network namespace only, so through the first process's view.
std::int64_t neighbourTableFulls() {
    std::ifstream stat("/proc/1/net/stat/arp_cache");
    std::string line;
    std::getline(stat, line);  // column names; table_fulls is the last
    std::int64_t total = 0;
    while (std::getline(stat, line)) {
        auto last = line.find_last_of(' ');
        total += std::stoll(line.substr(last + 1), nullptr, 16);
    }
    return total;
}

// `ideal` 0: no window, no ratio.
void report(benchmark::State& state, double wall, CPUTime cpu, std::int64_t alive, double ideal,
            std::int64_t fullsBefore) {
    state.counters["full"] = double(neighbourTableFulls() - fullsBefore);
    state.SetIterationTime(wall);
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu.user + cpu.system;
    state.counters["sys_s"] = cpu.system;
    state.counters["alive"] = double(alive);
    if (ideal > 0) state.counters["ratio"] = wall / ideal;
}

// Every run starts from an empty neighbour table: the incomplete and failed entries a previous
// sweep left (thousands for a /20) would otherwise crowd the kernel's table, which holds at most
// gc_thresh3 entries machine-wide, and make the next sweep's sends fail.
bool flushNeighbours() {
    return test::runProgram({"ip", "-4", "neigh", "flush", "all"}).exitCode == 0;
}

// Consumes the sweep's stream to its end and counts the alive events.
std::int64_t drain(platform::EventStream<PingSweep::Event> events) {
    std::promise<std::int64_t> result;
    auto future = result.get_future();
    auto consume = [](platform::EventStream<PingSweep::Event> stream,
                      std::promise<std::int64_t> alive) -> asio::awaitable<void> {
        std::int64_t count = 0;
        while (auto event = co_await stream.next()) {
            if (event->as<PingSweep::Event::Alive>()) ++count;
        }
        alive.set_value(count);
    };
    auto stream = std::make_shared<platform::EventStream<PingSweep::Event>>(std::move(events));
    auto promise = std::make_shared<std::promise<std::int64_t>>(std::move(result));
    platform::spawnTask(korvel::test::sharedRuntime(),
                        [consume, stream, promise](platform::TaskHandle) {
                            return consume(std::move(*stream), std::move(*promise));
                        });
    return future.get();
}

void BM_LabSweep(benchmark::State& state) {
    auto network = IPv4Network::parse(labNetwork())->normalized();
    int window = int(state.range(0));
    double ideal = std::ceil(double(network.usableHostCount()) / double(window)) * kTimeout;
    for (auto _ : state) {
        if (!flushNeighbours()) {
            state.SkipWithError("cannot flush the neighbour table");
            return;
        }
        auto prober = ICMPProber::open(korvel::test::sharedRuntime(), ProbeAddress::Family::v4);
        if (!prober) {
            state.SkipWithError("no ICMP socket");
            return;
        }
        CPUTime cpu = processCPUTime();
        auto fulls = neighbourTableFulls();
        double start = now();
        auto alive = drain(PingSweep::sweep(korvel::test::sharedRuntime(), network, prober.value(),
                                            window, kTimeout));
        double wall = now() - start;
        cpu = processCPUTime() - cpu;
        prober.value()->close();
        report(state, wall, cpu, alive, ideal, fulls);
    }
}

// fping -a -q -g <net> -t 800 -r 0 -i 1: one echo request per address, 1 ms apart, 800 ms wait.
void BM_LabFping(benchmark::State& state) {
    auto network = IPv4Network::parse(labNetwork())->normalized();
    for (auto _ : state) {
        if (!flushNeighbours()) {
            state.SkipWithError("cannot flush the neighbour table");
            return;
        }
        auto fulls = neighbourTableFulls();
        double start = now();
        // The alive hosts come on standard output, one a line; its errors go to ours.
        auto fping = test::runProgram(
            {"fping", "-a", "-q", "-g", network.description(), "-t", "800", "-r", "0", "-i", "1"},
            {.errors = test::Output::inherit()});
        double wall = now() - start;
        // fping exits 1 when some addresses did not answer.
        if (fping.exitCode != 0 && fping.exitCode != 1) {
            state.SkipWithError("fping failed");
            return;
        }
        auto alive = std::count(fping.output.begin(), fping.output.end(), '\n');
        report(state, wall, cpuTime(fping.usage), alive, 0, fulls);
    }
}

// Sends one request line on a new connection and collects what comes back until a line with
// `end` in it has arrived; the text received, or nothing when the connection failed.
std::optional<std::string> exchange(const std::string& address, std::uint16_t port,
                                    const AgentPairing::Key& key, const std::string& line,
                                    const std::string& end) {
    platform::SerialQueue queue("Bench.Client", korvel::test::sharedRuntime());
    auto connection =
        platform::Connection::create(platform::NetworkEndpoint::hostPort(address, port),
                                     AgentTLS::parameters(key), korvel::test::sharedRuntime());
    connection->start(queue);
    auto done = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = done->get_future();
    auto request = std::make_shared<std::string>(line);
    platform::spawnTask(
        queue.executor(),
        [connection, done, request, end](platform::TaskHandle) -> asio::awaitable<void> {
            std::span<const std::uint8_t> bytes(
                reinterpret_cast<const std::uint8_t*>(request->data()), request->size());
            if (!co_await connection->send(bytes)) {
                done->set_value(std::nullopt);
                co_return;
            }
            std::string received;
            for (;;) {
                auto chunk = co_await connection->receive(1, 65536);
                if (!chunk || chunk->bytes.empty()) {
                    done->set_value(std::nullopt);
                    co_return;
                }
                received.append(chunk->bytes.begin(), chunk->bytes.end());
                if (received.find(end) != std::string::npos) break;
            }
            done->set_value(std::move(received));
        });
    auto text = result.get();
    connection->cancel();
    return text;
}

void BM_LabARPRequest(benchmark::State& state) {
    std::string code = AgentPairing::generate();
    auto key = AgentPairing::key(code);
    auto port = std::make_shared<std::atomic<std::uint16_t>>(0);
    auto server = AgentServer::create(korvel::test::sharedRuntime(), "Bench Agent", code,
                                      {.requests = agentRequests(korvel::test::sharedRuntime()),
                                       .preferredPort = 0,
                                       .advertise = false},
                                      [port](const AgentServer::Status& status) {
                                          if (status.port) *port = *status.port;
                                      });
    server->start();
    while (*port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    AgentRequest request{.id = "b1", .cmd = AgentRequest::Command::arp};
    request.network = IPv4Network::parse(labNetwork())->normalized().description();
    std::string line = *AgentCoding::encodeLine(request);
    for (auto _ : state) {
        if (!flushNeighbours()) {
            state.SkipWithError("cannot flush the neighbour table");
            break;
        }
        auto fulls = neighbourTableFulls();
        double start = now();
        CPUTime cpu = processCPUTime();
        auto received = exchange(std::getenv("KORVEL_LAB_AGENT"), *port, *key, line,
                                 R"({"event":"done","id":"b1"})");
        double wall = now() - start;
        cpu = processCPUTime() - cpu;
        if (!received) {
            state.SkipWithError("the request failed");
            break;
        }
        std::int64_t entries = 0;
        auto arp = AgentCoding::decode<AgentEvent>(received->substr(0, received->find('\n')));
        if (arp && arp->entries) entries = std::int64_t(arp->entries->size());
        report(state, wall, cpu, entries, 0, fulls);
    }
    server->stop();
}

[[maybe_unused]] const bool registered = [] {
    if (!labNetwork() || !IPv4Network::parse(labNetwork())) return false;
    for (int window : {128, 4096}) {
        benchmark::RegisterBenchmark("LabSweep", BM_LabSweep)
            ->Arg(window)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("LabFping", BM_LabFping)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    if (std::getenv("KORVEL_LAB_AGENT")) {
        benchmark::RegisterBenchmark("LabARPRequest", BM_LabARPRequest)
            ->Iterations(1)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
}  // namespace korvel
