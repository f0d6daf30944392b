// SPDX-License-Identifier: Apache-2.0
// The scan history: loading and saving a full history file (50 scans of 1,024 hosts each)
// against Python's json.load/json.dump of the same file in the same run, and the comparison of
// two 4,096-host scans.
#include "HistoryKit/compare/ScanDiff.h"
#include "HistoryKit/records/ScanCoding.h"
#include "HistoryKit/store/ScanStore.h"
#include "platform/storage/Files.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

namespace korvel {
namespace {

constexpr int kScans = 50;
constexpr int kHosts = 1024;
const std::string kNetwork = "10.20.0.0/19";

std::string macOf(std::uint32_t value) {
    char text[18];
    std::snprintf(text, sizeof text, "00:1b:21:%02x:%02x:%02x", (value >> 16) & 0xff,
                  (value >> 8) & 0xff, value & 0xff);
    return text;
}

// Hosts with names and MACs, every 7th only in the neighbour table; with `shift`, every 50th
// host is at another address (above the others), so that consecutive scans differ.
ScanRecord makeScan(int index, int hosts, int shift) {
    std::vector<ScanHost> list;
    const std::uint32_t base = (10u << 24) | (20u << 16);
    for (int i = 0; i < hosts; ++i) {
        std::uint32_t host = static_cast<std::uint32_t>(i + 1);
        std::uint32_t moved = 5000u + static_cast<std::uint32_t>(i / 50 + 100 * shift);
        ScanHost scanHost{base + (shift != 0 && i % 50 == 0 ? moved : host), 0.2 + i * 0.001,
                          "host-" + std::to_string(i) + ".lan", macOf(host), std::nullopt};
        if (i % 7 == 0) scanHost.arpOnly = true;
        list.push_back(std::move(scanHost));
    }
    auto date = InternetDate::now() - std::chrono::hours(kScans - index);
    return ScanRecord::make(UUID::random(), std::chrono::floor<std::chrono::seconds>(date),
                            kNetwork, 8190, std::move(list));
}

// A directory holding one full history file.
struct FullHistory {
    test::TempDir dir;
    std::filesystem::path file;
    FullHistory() {
        ScanStore store(dir.path(), ScanStore::kDefaultLimit, nullptr);
        for (int i = 0; i < kScans; ++i) {
            if (store.save(makeScan(i, kHosts, i % 3))) throw std::runtime_error("save failed");
        }
        file = dir.path() / "10.20.0.0_19.json";
    }
};

FullHistory& fullHistory() {
    static FullHistory history;
    return history;
}

void HistoryLoad(benchmark::State& state) {
    ScanStore store(fullHistory().dir.path(), ScanStore::kDefaultLimit, nullptr);
    for (auto _ : state) {
        auto scans = store.history(kNetwork);
        if (scans.size() != kScans) state.SkipWithError("history incomplete");
        benchmark::DoNotOptimize(scans);
    }
    state.counters["bytes"] = static_cast<double>(std::filesystem::file_size(fullHistory().file));
}
BENCHMARK(HistoryLoad)->Unit(benchmark::kMillisecond);

// Decoding alone and encoding alone, comparable with json.load and json.dump.
void HistoryDecode(benchmark::State& state) {
    auto text = platform::Files::read(fullHistory().file, 1u << 30).value();
    for (auto _ : state) {
        auto scans = ScanCoding::decode(text);
        benchmark::DoNotOptimize(scans);
    }
}
BENCHMARK(HistoryDecode)->Unit(benchmark::kMillisecond);

void HistoryEncode(benchmark::State& state) {
    auto text = platform::Files::read(fullHistory().file, 1u << 30).value();
    auto scans = ScanCoding::decode(text).value();
    for (auto _ : state) {
        auto encoded = ScanCoding::encode(scans);
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(HistoryEncode)->Unit(benchmark::kMillisecond);

// A save into a full file: read, add, drop the oldest, encode, write atomically with fsync.
void HistorySave(benchmark::State& state) {
    test::TempDir dir;
    std::filesystem::copy_file(fullHistory().file, dir.path() / fullHistory().file.filename());
    ScanStore store(dir.path(), ScanStore::kDefaultLimit, nullptr);
    int index = kScans;
    for (auto _ : state) {
        auto scan = makeScan(index++, kHosts, 1);
        if (store.save(scan)) state.SkipWithError("save failed");
    }
}
BENCHMARK(HistorySave)->Unit(benchmark::kMillisecond);

// Python's json module on the same file: `load` is json.load, `dump` json.dump to a new file
// (no fsync), each timed inside Python over a few rounds.
void PythonJSON(benchmark::State& state, const std::string& what) {
    const std::string script =
        "import json, sys, time\n"
        "path, what = sys.argv[1], sys.argv[2]\n"
        "data = json.load(open(path))\n"
        "rounds = 5\n"
        "start = time.perf_counter()\n"
        "for _ in range(rounds):\n"
        "    if what == 'load':\n"
        "        with open(path) as f: json.load(f)\n"
        "    else:\n"
        "        with open(path + '.py', 'w') as f: json.dump(data, f, separators=(',', ':'))\n"
        "print((time.perf_counter() - start) / rounds)\n";
    for (auto _ : state) {
        auto result =
            test::runProgram({"python3", "-c", script, fullHistory().file.string(), what});
        if (result.exitCode != 0) {
            state.SkipWithError("python3 failed");
            break;
        }
        state.SetIterationTime(std::stod(result.output));
    }
}
BENCHMARK_CAPTURE(PythonJSON, load, std::string("load"))
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(PythonJSON, dump, std::string("dump"))
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Two scans of 4,096 hosts where every 50th host moved and a few names changed.
void HistoryDiff4096(benchmark::State& state) {
    ScanRecord old = makeScan(0, 4096, 0);
    ScanRecord now = makeScan(1, 4096, 1);
    for (std::size_t i = 0; i < now.hosts.size(); i += 97) now.hosts[i].name = "renamed";
    for (auto _ : state) {
        auto diff = ScanDiff::compare(old, now);
        benchmark::DoNotOptimize(diff);
    }
    auto diff = ScanDiff::compare(old, now);
    state.counters["moved"] = static_cast<double>(diff.moved.size());
    state.counters["renamed"] = static_cast<double>(diff.renamed.size());
}
BENCHMARK(HistoryDiff4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvel
