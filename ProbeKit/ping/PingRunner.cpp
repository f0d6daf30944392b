// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ping/PingRunner.h"

#include "platform/runtime/Task.h"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace korvel::PingRunner {

namespace {

// One run, shared by its sending task and its probes; touched only on `strand`.
struct Run {
    explicit Run(platform::Strand strand) : strand(strand) {}

    platform::Strand strand;
    ProbeFunction probe;
    ProbeRequest request;
    platform::EventStream<PingSample>::Continuation samples;
    int inFlight = 0;
    bool sending = true;

    void finishIfDone() {
        if (!sending && inFlight == 0) samples.finish();
    }
};

asio::awaitable<void> probeOnce(std::shared_ptr<Run> run, std::int64_t sequence) {
    ProbeOutcome outcome = co_await run->probe(run->request);
    run->samples.yield(PingSample{sequence, std::move(outcome)});
    --run->inFlight;
    run->finishIfDone();
}

// Ends with operation_aborted once the consumer ends the stream (the task is cancelled then);
// probes in flight run out on their own.
asio::awaitable<void> sendProbes(std::shared_ptr<Run> run, std::int64_t limit,
                                 std::chrono::nanoseconds interval, platform::TaskHandle task) {
    asio::steady_timer pause(run->strand);
    // The handle's flag is set at once by cancel(): a stream dropped right away sends nothing.
    for (std::int64_t sent = 0; sent < limit && !task.isCancelled();) {
        ++run->inFlight;
        std::int64_t sequence = ++sent;
        platform::spawnFeeding(run->strand, run->samples, [run, sequence](platform::TaskHandle) {
            return probeOnce(run, sequence);
        });
        if (sent >= limit) break;
        pause.expires_after(interval);
        co_await pause.async_wait(asio::use_awaitable);
    }
    run->sending = false;
    run->finishIfDone();
}

}  // namespace

platform::EventStream<PingSample> run(platform::Runtime& runtime, std::optional<std::int64_t> count,
                                      ProbeFunction probe, ProbeAddress target, int payloadSize,
                                      double timeout, double interval) {
    if (!std::isfinite(interval) || interval < minimumInterval) {
        throw std::invalid_argument("PingRunner.run needs an interval of at least 2 ms");
    }
    if (!std::isfinite(timeout) || timeout < 0) {
        throw std::invalid_argument("PingRunner.run needs a finite time-out of at least 0 s");
    }
    auto [stream, samples] = platform::EventStream<PingSample>::create();
    std::int64_t limit = count.value_or(std::numeric_limits<std::int64_t>::max());
    if (limit <= 0) {
        samples.finish();
        return std::move(stream);
    }
    auto run = std::make_shared<Run>(asio::make_strand(runtime.io()));
    run->probe = std::move(probe);
    run->request = ProbeRequest{std::move(target), std::nullopt, payloadSize, false, timeout};
    run->samples = samples;
    constexpr double longest = 86400.0 * 365;  // far from overflowing the nanoseconds
    auto pause =
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(interval, longest) * 1e9));
    // Installed before the sender starts, so that no end of the stream goes unseen.
    auto sender = std::make_shared<platform::TaskHandle>();
    samples.onTermination([sender](platform::Termination) { sender->cancel(); });
    *sender = platform::spawnFeeding(run->strand, samples,
                                     [run, limit, pause](platform::TaskHandle task) {
                                         return sendProbes(run, limit, pause, task);
                                     });
    return std::move(stream);
}

}  // namespace korvel::PingRunner
