// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ping/PingRunner.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace korvel::PingRunner {

namespace {

// One run, shared by its sending loop and its probes; all of it but `cancelled` is touched only
// on `strand`.
struct Run {
    explicit Run(asio::strand<asio::io_context::executor_type> strand)
        : strand(strand), pause(strand) {}

    asio::strand<asio::io_context::executor_type> strand;
    asio::steady_timer pause;
    ProbeFunction probe;
    ProbeRequest request;
    platform::EventStream<PingSample>::Continuation samples;
    std::atomic<bool> cancelled{false};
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

asio::awaitable<void> sendProbes(std::shared_ptr<Run> run, std::int64_t limit,
                                 std::chrono::nanoseconds interval) {
    for (std::int64_t sent = 0; sent < limit && !run->cancelled;) {
        ++run->inFlight;
        asio::co_spawn(run->strand, probeOnce(run, sent + 1), asio::detached);
        if (++sent >= limit) break;
        run->pause.expires_after(interval);
        // Cancelled by the stream's end: go on at once, and the loop stops.
        asio::error_code ignored;
        co_await run->pause.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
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
    samples.onTermination([weak = std::weak_ptr<Run>(run)](platform::Termination) {
        auto run = weak.lock();
        if (!run) return;
        run->cancelled = true;
        asio::post(run->strand, [run] { run->pause.cancel(); });
    });
    constexpr double longest = 86400.0 * 365;  // far from overflowing the nanoseconds
    auto pause =
        std::chrono::nanoseconds(static_cast<std::int64_t>(std::min(interval, longest) * 1e9));
    asio::co_spawn(run->strand, sendProbes(run, limit, pause), asio::detached);
    return std::move(stream);
}

}  // namespace korvel::PingRunner
