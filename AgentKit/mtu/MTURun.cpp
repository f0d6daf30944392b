// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/mtu/MTURun.h"

#include "AgentKit/probing/ProbeRequestRun.h"
#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/mtu/InterfaceMTU.h"
#include "ProbeKit/mtu/PathMTUDiscovery.h"
#include "platform/runtime/Blocking.h"

#include <algorithm>
#include <utility>

namespace korvel::MTURun {
namespace {

using ProbeRequestRun::Events;

// Runs one path-MTU request as a coroutine, from checked settings to a stream of events. check()
// turns the request into Settings, and start() hands check() and this coroutine to the shared
// probe-request code. The run resolves the host, opens a prober for the address family found,
// settles the upper bound and then translates the search's steps into events. A failure at any of
// these stages becomes one error event that ends the run. The target, the prober and the bound
// live in the coroutine's frame, so they outlast its waits.
asio::awaitable<void> run(Events events, std::string id, Settings settings,
                          platform::Runtime* runtime) {
    auto target = co_await ProbeRequestRun::resolve(*runtime, settings.host, std::nullopt);
    if (!target) {
        events.yield(AgentEvent::error(id, target.error().errorDescription()));
        co_return;
    }
    auto prober = ICMPProber::open(*runtime, target->family);
    if (!prober) {
        events.yield(AgentEvent::error(id, prober.error().errorDescription()));
        co_return;
    }
    int maximum = 0;
    if (settings.maximum) {
        maximum = *settings.maximum;
    } else {
        // The pointer stays valid during the wait because `target` lives in this suspended frame.
        // The lookup goes to the worker threads so that it does not hold up the runtime.
        const ProbeAddress* address = &target.value();
        auto found = co_await platform::runBlocking(runtime->workers(),
                                                    [address] { return interfaceMTU(*address); });
        // Without a found MTU the bound is 1500; an interface reporting 65536 is capped at 65535,
        // the same limit check() sets for a request.
        maximum = std::min(found.value_or(usualMTU), maxMaximum);
    }
    // Sent after the prober has opened, so a missing socket gives an error event with no target
    // before it.
    events.yield(ProbeRequestRun::targetEvent(id, settings.host, target->text));
    auto steps = PathMTUDiscovery::run(*runtime, *target, probeThrough(*prober), maximum);
    while (auto event = co_await steps.next()) {
        if (auto step = event->as<PathMTUDiscovery::Event::Step>()) {
            events.yield(AgentEvent{.id = id,
                                    .event = AgentEvent::Kind::step,
                                    .step = MTUStepRecord{step->size, step->fits}});
        } else if (auto result = event->as<PathMTUDiscovery::Event::Result>()) {
            events.yield(
                AgentEvent{.id = id,
                           .event = AgentEvent::Kind::result,
                           .pathMTU = PathMTURecord{result->mtu, result->overhead, maximum}});
            events.yield(AgentEvent::done(id));
            co_return;
        } else if (auto failed = event->as<PathMTUDiscovery::Event::Failed>()) {
            events.yield(AgentEvent::error(id, failed->text));
            co_return;
        }
    }
    // The search always ends with a result or a failure; a stream over without either broke
    // off, and the session reports that.
}

}  // namespace

Expected<Settings, std::string> check(const AgentRequest& request) {
    Settings settings;
    auto host = ProbeRequestRun::host(request);
    if (!host) return std::string(ProbeRequestRun::invalidHostMessage);
    settings.host = *host;
    // The range is tested on the request's own value, before the cast to int: 67 is refused, 68
    // and 65535 pass.
    if (request.maximum) {
        if (*request.maximum < minMaximum || *request.maximum > maxMaximum) {
            return std::string("Die größte Paketgröße muss zwischen 68 und 65535 Byte liegen.");
        }
        settings.maximum = static_cast<int>(*request.maximum);
    }
    return settings;
}

platform::EventStream<AgentEvent> start(const AgentRequest& request, platform::Runtime& runtime) {
    return ProbeRequestRun::startChecked(request, runtime, check, run);
}

}  // namespace korvel::MTURun
