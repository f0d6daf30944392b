// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/mtu/PathMTUDiscovery.h"

#include "platform/runtime/Task.h"

#include <asio/strand.hpp>

#include <algorithm>
#include <optional>

namespace korvel::PathMTUDiscovery {

namespace {

struct Search {
    ProbeAddress target;
    ProbeFunction probe;
    int maximum = 0;
    platform::EventStream<Event>::Continuation events;
};

struct TestResult {
    bool fits = false;
    std::optional<int> reportedMTU;
};

std::string notEvenText(int size) {
    return "Schon " + std::to_string(size) +
           " Byte mit Don't-Fragment kommen nicht durch – Pfad-MTU kleiner oder ICMP gefiltert.";
}

// One size, with one more probe after a time-out (a single lost packet is not a verdict).
// A search whose consumer has gone is cancelled: no further probe starts.
asio::awaitable<TestResult> test(Search& search, int size, const platform::TaskHandle& task) {
    ProbeRequest request{search.target, std::nullopt, size - overhead(search.target.family), true,
                         testTimeout};
    for (int attempt = 0; attempt < 2 && !task.isCancelled(); ++attempt) {
        ProbeOutcome outcome = co_await search.probe(request);
        if (outcome.isEchoReply()) co_return TestResult{true, std::nullopt};
        if (auto tooBig = outcome.as<ProbeOutcome::TooBig>()) {
            co_return TestResult{false, tooBig->mtu};
        }
        if (!outcome.as<ProbeOutcome::Timeout>()) break;
    }
    co_return TestResult{false, std::nullopt};
}

asio::awaitable<void> searchPath(std::shared_ptr<Search> search, platform::TaskHandle task) {
    auto& events = search->events;
    auto family = search->target.family;
    int headers = overhead(family);
    int least = floor(family);

    ProbeRequest ping{search->target, std::nullopt, 56, false, reachabilityTimeout};
    ProbeOutcome answer = co_await search->probe(ping);
    if (!answer.isEchoReply()) {
        events.yield(Event{Event::Failed{"Das Ziel antwortet nicht auf Ping."}});
        events.finish();
        co_return;
    }
    events.yield(Event{Event::Reachable{}});

    int maximum = search->maximum;
    TestResult atMaximum = co_await test(*search, maximum, task);
    events.yield(Event{Event::Step{maximum, atMaximum.fits}});
    if (atMaximum.fits) {
        events.yield(Event{Event::Result{maximum, headers}});
        events.finish();
        co_return;
    }
    if (maximum <= least) {
        // The floor cannot be tested without going beyond what the caller allows.
        events.yield(Event{Event::Failed{notEvenText(maximum)}});
        events.finish();
        co_return;
    }
    int hi = maximum;  // smallest size known not to fit
    if (atMaximum.reportedMTU)
        hi = std::min(maximum, std::max(*atMaximum.reportedMTU + 1, least + 1));

    TestResult atFloor = co_await test(*search, least, task);
    events.yield(Event{Event::Step{least, atFloor.fits}});
    if (!atFloor.fits) {
        events.yield(Event{Event::Failed{notEvenText(least)}});
        events.finish();
        co_return;
    }
    int lo = least;  // largest size known to fit
    while (hi - lo > 1 && !task.isCancelled()) {
        int mid = lo + (hi - lo) / 2;
        TestResult atMid = co_await test(*search, mid, task);
        events.yield(Event{Event::Step{mid, atMid.fits}});
        if (atMid.fits) {
            lo = mid;
        } else if (atMid.reportedMTU) {
            hi = std::min(mid, std::max(*atMid.reportedMTU + 1, lo + 1));
        } else {
            hi = mid;
        }
    }
    if (!task.isCancelled()) events.yield(Event{Event::Result{lo, headers}});
    events.finish();
}

}  // namespace

int overhead(ProbeAddress::Family family) {
    return family == ProbeAddress::Family::v4 ? 28 : 48;
}

int floor(ProbeAddress::Family family) {
    return family == ProbeAddress::Family::v4 ? 576 : 1280;
}

platform::EventStream<Event> run(platform::Runtime& runtime, ProbeAddress target,
                                 ProbeFunction probe, int maximum) {
    auto [stream, events] = platform::EventStream<Event>::create();
    auto search = std::make_shared<Search>();
    search->target = std::move(target);
    search->probe = std::move(probe);
    search->maximum = maximum;
    search->events = events;
    auto task = platform::spawnFeeding(
        asio::make_strand(runtime.io()), events,
        [search](platform::TaskHandle task) { return searchPath(search, task); });
    events.onTermination([task](platform::Termination) { task.cancel(); });
    return std::move(stream);
}

}  // namespace korvel::PathMTUDiscovery
