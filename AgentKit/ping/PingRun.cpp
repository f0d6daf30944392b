// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/ping/PingRun.h"

#include "AgentKit/probing/ProbeRequestRun.h"
#include "ProbeKit/icmp/ICMPProber.h"

#include <memory>
#include <type_traits>
#include <utility>

namespace korvel::PingRun {
namespace {

using ProbeRequestRun::Events;

// Runs one ping request and translates ProbeKit's outcomes into wire records. check() turns the
// request into Settings, and start() hands check() and run() to the shared probe-request code.
// run() resolves the host, opens a prober, reports the target and then forwards each sample while
// adding it to the statistics that the closing summary is made from. withTTL() wraps the probe
// function when the request names a TTL, and this coroutine holds the changed request for as long
// as that probe runs.
asio::awaitable<ProbeOutcome> probeWithTTL(ProbeFunction probe, ProbeRequest request) {
    co_return co_await probe(request);
}

// Probes through `probe` with the given TTL instead of the runner's default.
ProbeFunction withTTL(ProbeFunction probe, std::optional<int> ttl) {
    // Without a requested TTL the probe function goes back unwrapped, so the request keeps the TTL
    // it came with.
    if (!ttl) return probe;
    return [probe = std::move(probe), ttl](const ProbeRequest& request) {
        ProbeRequest changed = request;
        changed.ttl = ttl;
        // A plain lambda that returns the coroutine: `changed` is gone once the lambda returns, so
        // the request is moved into a by-value parameter, which the coroutine's frame keeps.
        return probeWithTTL(probe, std::move(changed));
    };
}

// Carries out the checked request. A failure to resolve the host or open the prober sends one
// error event and returns before the target event.
asio::awaitable<void> run(Events events, std::string id, Settings settings,
                          platform::Runtime* runtime) {
    auto target = co_await ProbeRequestRun::resolve(*runtime, settings.host, settings.family);
    if (!target) {
        events.yield(AgentEvent::error(id, target.error().errorDescription()));
        co_return;
    }
    // The socket's family follows the resolved address, not the requested family, which may be
    // absent.
    auto prober = ICMPProber::open(*runtime, target->family);
    if (!prober) {
        events.yield(AgentEvent::error(id, prober.error().errorDescription()));
        co_return;
    }
    events.yield(ProbeRequestRun::targetEvent(id, settings.host, target->text));
    auto samples =
        PingRunner::run(*runtime, settings.count, withTTL(probeThrough(*prober), settings.ttl),
                        *target, settings.size, settings.timeout, settings.interval);
    PingStatistics statistics;
    // next() gives nothing once the runner's stream is over, which ends the loop and leads to the
    // summary. Lost probes are samples too, so a host that never answers still gets a summary.
    while (auto sample = co_await samples.next()) {
        statistics.add(sample->outcome);
        events.yield(AgentEvent{
            .id = id, .event = AgentEvent::Kind::sample, .sample = sampleRecord(*sample)});
    }
    events.yield(AgentEvent{.id = id,
                            .event = AgentEvent::Kind::summary,
                            .host = settings.host,
                            .address = target->text,
                            .statistics = statisticsRecord(statistics)});
    events.yield(AgentEvent::done(id));
}

}  // namespace

// Checks the fields in a fixed order and stops at the first one refused: with a count of 0 and a
// TTL of 300 the text is about the count. Absent fields keep the defaults of Settings.
Expected<Settings, std::string> check(const AgentRequest& request) {
    Settings settings;
    auto host = ProbeRequestRun::host(request);
    if (!host) return std::string(ProbeRequestRun::invalidHostMessage);
    settings.host = *host;
    // Three cases: true asks for IPv6, false for IPv4, and an absent field leaves the family open
    // for the resolver.
    if (request.ipv6) {
        settings.family = *request.ipv6 ? ProbeAddress::Family::v6 : ProbeAddress::Family::v4;
    }
    if (request.count) {
        if (*request.count < 1 || *request.count > maxCount) {
            return std::string("Die Anzahl der Pings muss zwischen 1 und 100 liegen.");
        }
        settings.count = *request.count;
    }
    if (request.interval) {
        if (!ProbeRequestRun::within(*request.interval, minInterval, maxInterval)) {
            return std::string(
                "Der Abstand zwischen zwei Pings muss zwischen 0,2 und 60 Sekunden liegen.");
        }
        settings.interval = *request.interval;
    }
    if (request.size) {
        // Compared before the cast to int: 4294967352 is refused here, whereas cut down to 32 bits
        // it would become 56 and pass.
        if (*request.size < 0 || *request.size > maxSize) {
            return std::string("Die Nutzlast eines Pings muss zwischen 0 und 65507 Byte liegen.");
        }
        settings.size = static_cast<int>(*request.size);
    }
    if (request.ttl) {
        if (*request.ttl < 1 || *request.ttl > 255) {
            return std::string("Die TTL muss zwischen 1 und 255 liegen.");
        }
        settings.ttl = static_cast<int>(*request.ttl);
    }
    if (request.timeout) {
        if (!ProbeRequestRun::within(*request.timeout, minTimeout, maxTimeout)) {
            return std::string("Die Wartezeit muss zwischen 0,01 und 5 Sekunden liegen.");
        }
        settings.timeout = *request.timeout;
    }
    return settings;
}

// Picks the text by the type of the variant's active alternative at compile time. An alternative
// not named in the chain reads as "timeout", so a new kind of outcome needs a line of its own
// here.
std::string outcomeText(const ProbeOutcome& outcome) {
    return std::visit(
        [](const auto& c) -> std::string {
            using Case = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<Case, ProbeOutcome::EchoReply>) return "echoReply";
            if constexpr (std::is_same_v<Case, ProbeOutcome::TimeExceeded>) return "timeExceeded";
            if constexpr (std::is_same_v<Case, ProbeOutcome::Unreachable>) return "unreachable";
            if constexpr (std::is_same_v<Case, ProbeOutcome::TooBig>) return "tooBig";
            if constexpr (std::is_same_v<Case, ProbeOutcome::Failed>) return "failed";
            return "timeout";
        },
        outcome.value);
}

// Fills in the fields that the outcome has and leaves the others at their defaults. An outcome has
// one active case, so at most one of ttl, code, mtu and message is set.
PingSampleRecord sampleRecord(const PingSample& sample) {
    const auto& outcome = sample.outcome;
    PingSampleRecord record{.seq = sample.sequence, .outcome = outcomeText(outcome)};
    if (auto from = outcome.from()) record.from = from->text;
    record.rtt = outcome.rtt();
    if (auto reply = outcome.as<ProbeOutcome::EchoReply>()) {
        record.ttl = reply->ttl;
    } else if (auto unreachable = outcome.as<ProbeOutcome::Unreachable>()) {
        record.code = unreachable->code;
    } else if (auto tooBig = outcome.as<ProbeOutcome::TooBig>()) {
        record.mtu = tooBig->mtu;
    } else if (auto failed = outcome.as<ProbeOutcome::Failed>()) {
        record.message = failed->message;
    }
    return record;
}

// Copies the stored counters and computes loss, average, deviation and hops at the time of the
// call, so it belongs after the last sample has been added.
PingStatisticsRecord statisticsRecord(const PingStatistics& statistics) {
    return PingStatisticsRecord{.sent = statistics.sent,
                                .received = statistics.received,
                                .loss = statistics.loss(),
                                .min = statistics.minimum,
                                .avg = statistics.average(),
                                .max = statistics.maximum,
                                .stddev = statistics.standardDeviation(),
                                .ttl = statistics.lastTTL,
                                .hops = statistics.estimatedHops()};
}

platform::EventStream<AgentEvent> start(const AgentRequest& request, platform::Runtime& runtime) {
    return ProbeRequestRun::startChecked(request, runtime, check, run);
}

}  // namespace korvel::PingRun
