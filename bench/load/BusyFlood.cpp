// SPDX-License-Identifier: Apache-2.0
#include "BusyFlood.h"

#include <atomic>
#include <optional>
#include <thread>

namespace korvel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// One hello round trip in ms, or nothing when it went unanswered.
std::optional<double> helloRoundTrip(TLSClient& client, const std::string& id) {
    auto start = Clock::now();
    if (!client.sendLine("{\"cmd\":\"hello\",\"id\":\"" + id + "\"}")) return std::nullopt;
    auto line = client.readLine();
    if (!line || line->find("\"id\":\"" + id + "\"") == std::string::npos) return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string traceLine(std::size_t n) {
    return "{\"cmd\":\"trace\",\"id\":\"b" + std::to_string(n) + "\",\"host\":\"198.18.0.1\"}\n";
}

}  // namespace

BusyFloodReport busyFlood(std::uint16_t port, const PSKClientContext& context, TLSClient& second,
                          const std::function<long(const std::string&)>& query,
                          const BusyFloodConfig& config) {
    BusyFloodReport report;
    auto flooder = TLSClient::connect(context, port);
    if (!flooder) {
        report.connectionClosed = true;
        return report;
    }
    // The measurement that keeps the connection busy: the fake runner never ends it.
    flooder->sendLine(R"({"cmd":"trace","id":"hold","host":"198.18.0.1"})");

    report.rssBefore = report.rssPeak = query("rss");
    long cpuBefore = query("cpu");
    std::atomic<bool> over{false};
    std::thread helloer([&] {
        for (int h = 0; !over; ++h) {
            auto latency = helloRoundTrip(second, "f" + std::to_string(h));
            if (!latency) {
                report.secondFailed = true;
                return;
            }
            report.hellos.push_back(*latency);
        }
    });

    // Batches every 10 ms on an absolute schedule, so that a slow write is caught up.
    constexpr auto kTick = 10ms;
    const std::size_t perTick = static_cast<std::size_t>(config.linesPerSecond) / 100;
    const auto ticks = config.duration / kTick;
    std::size_t lines = 0;
    auto start = Clock::now();
    auto nextSample = start;
    for (long tick = 0; tick < ticks && !report.connectionClosed; ++tick) {
        std::this_thread::sleep_until(start + tick * kTick);
        std::string block;
        for (std::size_t i = 0; i < perTick; ++i) block += traceLine(report.sent + i);
        if (!flooder->sendBlock(block)) {
            report.connectionClosed = true;
            break;
        }
        report.sent += perTick;
        if (config.readsReplies &&
            !flooder->drainLines("\"event\":\"error\"", lines, report.busyAnswers)) {
            report.connectionClosed = true;
        }
        if (Clock::now() >= nextSample) {
            report.rssPeak = std::max(report.rssPeak, query("rss"));
            nextSample += 500ms;
        }
    }
    report.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The answers still on their way.
    if (config.readsReplies && !report.connectionClosed) {
        auto deadline = Clock::now() + 30s;
        while (report.busyAnswers < report.sent && Clock::now() < deadline) {
            if (!flooder->drainLines("\"event\":\"error\"", lines, report.busyAnswers)) {
                report.connectionClosed = true;
                break;
            }
            std::this_thread::sleep_for(1ms);
        }
    }
    report.cpuMilliseconds = query("cpu") - cpuBefore;
    report.rssPeak = std::max(report.rssPeak, query("rss"));
    over = true;
    helloer.join();
    flooder.reset();
    // The agent drops the session (and what it still queued for it) once the flooder is gone.
    auto deadline = Clock::now() + 30s;
    while (query("clients") > 1 && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    report.rssAfter = query("rss");
    return report;
}

}  // namespace korvel::bench
