// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/sweep/PingSweep.h"

#include "SubnetKit/addresses/Hashing.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Seconds.h"
#include "platform/runtime/Task.h"

#include <asio/strand.hpp>

#include <algorithm>
#include <atomic>
#include <exception>
#include <stdexcept>

namespace korvel::PingSweep {

namespace {

constexpr int payloadSize = 56;
constexpr std::int64_t progressEvery = 8;

// The state of one sweep, shared by its workers. Everything but `cancelled` is touched only on
// `strand`, where all workers run.
struct Run {
    explicit Run(asio::strand<asio::io_context::executor_type> strand)
        : strand(std::move(strand)) {}

    asio::strand<asio::io_context::executor_type> strand;
    IPv4 firstHost;
    std::int64_t total = 0;
    std::int64_t next = 0;  // index of the next host to probe
    std::int64_t done = 0;
    int workers = 0;  // still running
    ProbeFunction probe;
    double timeout = 0;
    platform::EventStream<Event>::Continuation events;
    std::atomic<bool> cancelled{false};
};

// One slot of the window: probes the next host in list order until none is left or the
// consumer has ended the stream. Finishing probes are counted in the order they finish.
asio::awaitable<void> probeSlot(const std::shared_ptr<Run>& run) {
    while (run->next < run->total && !run->cancelled) {
        IPv4 address(run->firstHost.rawValue + static_cast<std::uint32_t>(run->next++));
        // A named request: the co_await expression keeps no temporaries that own memory.
        ProbeRequest request{ProbeAddress::fromIPv4(address), std::nullopt, payloadSize, false,
                             run->timeout};
        ProbeOutcome outcome = co_await run->probe(request);

        ++run->done;
        if (auto reply = outcome.as<ProbeOutcome::EchoReply>()) {
            run->events.yield(Event{Event::Alive{Host{address, reply->rtt}}});
        }
        if (run->done % progressEvery == 0 || run->done == run->total) {
            run->events.yield(Event{Event::Progress{run->done, run->total}});
        }
    }
    if (--run->workers == 0) run->events.finish();
}

// A worker that ended by an exception would never count itself out, and the stream would never
// end: it ends the stream with the error instead, and the other workers start nothing more.
// Handled here, not in co_spawn's completion: that runs only after the others had their turn.
asio::awaitable<void> probeHosts(std::shared_ptr<Run> run) {
    try {
        co_await probeSlot(run);
    } catch (...) {
        run->cancelled = true;
        run->events.finish(std::current_exception());
    }
}

}  // namespace

platform::EventStream<Event> sweep(platform::Runtime& runtime, const IPv4Network& network,
                                   std::shared_ptr<ICMPProber> prober, int concurrency,
                                   double timeout) {
    if (!prober) throw std::invalid_argument("PingSweep.sweep needs a prober");
    return sweep(runtime, network, probeThrough(std::move(prober)), concurrency, timeout);
}

platform::EventStream<Event> sweep(platform::Runtime& runtime, const IPv4Network& network,
                                   ProbeFunction probe, int concurrency, double timeout) {
    if (!probe) throw std::invalid_argument("PingSweep.sweep needs a probe function");
    if (concurrency < 0)
        throw std::invalid_argument("PingSweep.sweep needs a concurrency of 0 or more");
    (void)platform::checkedSeconds(timeout, "PingSweep.sweep time-out");

    auto [stream, events] = platform::EventStream<Event>::create();
    auto run = std::make_shared<Run>(asio::make_strand(runtime.io()));
    run->firstHost = network.firstHost();
    run->total = static_cast<std::int64_t>(network.usableHostCount());
    run->probe = std::move(probe);
    run->timeout = timeout;
    run->events = events;
    // Counted here, not read back from the run: the first workers may finish before the last start.
    int workers = static_cast<int>(std::min<std::int64_t>(concurrency, run->total));
    run->workers = workers;
    if (workers == 0) {
        events.finish();
        return std::move(stream);
    }
    // Held weakly: the run must not outlive its workers through the stream it feeds.
    events.onTermination([weak = std::weak_ptr<Run>(run)](platform::Termination) {
        if (auto run = weak.lock()) run->cancelled = true;
    });
    for (int i = 0; i < workers; ++i) {
        platform::spawnTask(run->strand, [run](platform::TaskHandle) { return probeHosts(run); });
    }
    return std::move(stream);
}

}  // namespace korvel::PingSweep

std::size_t std::hash<korvel::PingSweep::Host>::operator()(
    const korvel::PingSweep::Host& host) const noexcept {
    std::size_t seed = 0;
    korvel::hashCombine(seed, host.address);
    korvel::hashCombine(seed, host.rtt);
    return seed;
}
