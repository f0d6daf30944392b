// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/ping/PingRunner.h"
#include "ProbeKit/ping/PingStatistics.h"
#include "cli/commands/probe/ProbeCommands.h"
#include "cli/commands/probe/ProbeTarget.h"
#include "cli/support/FiniteNumber.h"
#include "cli/support/Interrupt.h"
#include "cli/support/Output.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace korvel::cli {

namespace {

struct PingOptions {
    std::string host;
    std::optional<std::int64_t> count;
    double interval = 1;
    int size = 56;
    std::optional<int> ttl;
    double timeout = 2;
    bool v4 = false;
    bool v6 = false;
    bool json = false;
};

// What the run has seen; read for the summary after the run, also when Ctrl-C ended it.
struct PingRecord {
    std::optional<ProbeAddress> target;
    PingStatistics statistics;
};

asio::awaitable<ProbeOutcome> probeWithTTL(ProbeFunction probe, ProbeRequest request) {
    co_return co_await probe(request);
}

// Probes through `probe` with the given TTL instead of the runner's default.
ProbeFunction withTTL(ProbeFunction probe, std::optional<int> ttl) {
    if (!ttl) return probe;
    return [probe = std::move(probe), ttl](const ProbeRequest& request) {
        ProbeRequest changed = request;
        changed.ttl = ttl;
        return probeWithTTL(probe, std::move(changed));
    };
}

std::string outcomeName(const ProbeOutcome& outcome) {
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

nlohmann::json sampleJSON(const PingSample& sample) {
    nlohmann::json object{
        {"type", "sample"}, {"seq", sample.sequence}, {"outcome", outcomeName(sample.outcome)}};
    if (auto from = sample.outcome.from()) object["from"] = from->text;
    if (auto rtt = sample.outcome.rtt()) object["rtt"] = *rtt;
    const auto& outcome = sample.outcome;
    if (auto reply = outcome.as<ProbeOutcome::EchoReply>(); reply && reply->ttl) {
        object["ttl"] = *reply->ttl;
    } else if (auto unreachable = outcome.as<ProbeOutcome::Unreachable>()) {
        object["code"] = unreachable->code;
    } else if (auto tooBig = outcome.as<ProbeOutcome::TooBig>(); tooBig && tooBig->mtu) {
        object["mtu"] = *tooBig->mtu;
    } else if (auto failed = outcome.as<ProbeOutcome::Failed>()) {
        object["message"] = failed->message;
    }
    return object;
}

std::string sampleLine(const PingSample& sample, const PingOptions& options) {
    std::string seq = "seq=" + std::to_string(sample.sequence);
    const auto& outcome = sample.outcome;
    if (auto reply = outcome.as<ProbeOutcome::EchoReply>()) {
        // The echo reply carries the request's payload (at least 8 bytes) and an 8-byte header.
        int bytes = std::max(options.size, 8) + 8;
        std::string line = std::to_string(bytes) + " bytes from " + reply->from.text + ": " + seq;
        if (reply->ttl) line += " ttl=" + std::to_string(*reply->ttl);
        return line + " time=" + fixed(reply->rtt, 3) + " ms";
    }
    if (auto exceeded = outcome.as<ProbeOutcome::TimeExceeded>()) {
        return "From " + exceeded->from.text + ": " + seq + " time to live exceeded";
    }
    if (auto unreachable = outcome.as<ProbeOutcome::Unreachable>()) {
        return "From " + unreachable->from.text + ": " + seq + " destination unreachable (code " +
               std::to_string(unreachable->code) + ")";
    }
    if (auto tooBig = outcome.as<ProbeOutcome::TooBig>()) {
        std::string line = "From " + tooBig->from.text + ": " + seq + " packet too big";
        if (tooBig->mtu) line += " (mtu " + std::to_string(*tooBig->mtu) + ")";
        return line;
    }
    if (auto failed = outcome.as<ProbeOutcome::Failed>()) return seq + ": " + failed->message;
    return seq + ": no answer within " + fixed(options.timeout, 1) + " s";
}

void printSummary(const Context& context, const PingOptions& options, const PingRecord& record) {
    const auto& statistics = record.statistics;
    if (options.json) {
        nlohmann::json summary{{"type", "summary"},
                               {"host", options.host},
                               {"address", record.target->text},
                               {"sent", statistics.sent},
                               {"received", statistics.received},
                               {"loss", statistics.loss()}};
        if (statistics.minimum) summary["min"] = *statistics.minimum;
        if (auto average = statistics.average()) summary["avg"] = *average;
        if (statistics.maximum) summary["max"] = *statistics.maximum;
        if (auto deviation = statistics.standardDeviation()) summary["stddev"] = *deviation;
        if (statistics.lastTTL) summary["ttl"] = *statistics.lastTTL;
        if (auto hops = statistics.estimatedHops()) summary["hops"] = *hops;
        printJSONLine(context, summary);
        return;
    }
    auto& out = context.out();
    out << "\n--- " << options.host << " ping statistics ---\n"
        << statistics.sent << " probes sent, " << statistics.received << " answered, "
        << fixed(statistics.loss() * 100, 1) << "% loss\n";
    if (auto average = statistics.average()) {
        out << "rtt min/avg/max/stddev = " << fixed(*statistics.minimum, 3) << '/'
            << fixed(*average, 3) << '/' << fixed(*statistics.maximum, 3) << '/'
            << (statistics.standardDeviation() ? fixed(*statistics.standardDeviation(), 3) : "-")
            << " ms\n";
    }
    if (auto hops = statistics.estimatedHops()) {
        out << "last ttl " << *statistics.lastTTL << ", about " << *hops
            << (*hops == 1 ? " hop" : " hops") << " away\n";
    }
    out << std::flush;
}

ExitCode runPing(Context& context, const PingOptions& options) {
    auto record = std::make_shared<PingRecord>();
    ExitCode code =
        runCommand(context, [&context, &options, record]() -> asio::awaitable<ExitCode> {
            std::optional<ProbeAddress::Family> family;
            if (options.v4) family = ProbeAddress::Family::v4;
            if (options.v6) family = ProbeAddress::Family::v6;
            auto target = co_await resolveTarget(context, options.host, family);
            if (!target) co_return ExitCode::measurementError;
            auto prober = openProber(context, target->family);
            if (!prober) co_return ExitCode::measurementError;
            if (!options.json) {
                context.out() << "PING " << options.host << " (" << target->text
                              << "): " << options.size << " data bytes\n"
                              << std::flush;
            }
            record->target = *target;
            auto samples = PingRunner::run(context.runtime(), options.count,
                                           withTTL(probeThrough(prober), options.ttl), *target,
                                           options.size, options.timeout, options.interval);
            while (auto sample = co_await samples.next()) {
                record->statistics.add(sample->outcome);
                if (options.json) {
                    printJSONLine(context, sampleJSON(*sample));
                } else {
                    context.out() << sampleLine(*sample, options) << '\n' << std::flush;
                }
            }
            co_return ExitCode::ok;
        });
    if (!record->target) return code;
    // Ctrl-C is the usual end of a ping without a count: it still gets its summary.
    printSummary(context, options, *record);
    code = record->statistics.received > 0 ? ExitCode::ok : ExitCode::measurementError;
    context.setExitCode(code);
    return code;
}

}  // namespace

void addPingCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<PingOptions>();
    auto* command = app.add_subcommand(
        "ping", "Send ICMP echo requests to a host and summarise the answers, like ping");
    command->add_option("HOST", options->host, "Host name or address")->required();
    command->add_option("-c,--count", options->count, "Stop after this many probes")
        ->check(CLI::Range(std::int64_t{1}, std::numeric_limits<std::int64_t>::max()));
    command
        ->add_option("-i,--interval", options->interval,
                     "Seconds between probes (at least 0.002: shorter ones would flood the host)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double value = 0;
                if (!CLI::detail::lexical_cast(text, value)) return "not a number: " + text;
                if (!(value >= PingRunner::minimumInterval) || value > 3600) {
                    return "the interval must be between 0.002 and 3600 seconds; shorter ones "
                           "would flood the host";
                }
                return {};
            },
            "SECONDS", "interval"))
        ->capture_default_str();
    command->add_option("-s,--size", options->size, "Bytes of ICMP payload")
        ->check(CLI::Range(0, 65507))
        ->capture_default_str();
    command->add_option("-t,--ttl", options->ttl, "Time to live (hop limit) of the probes; 64")
        ->check(CLI::Range(1, 255));
    command->add_option("-W,--timeout", options->timeout, "Seconds to wait for each answer")
        ->check(CLI::Range(0.001, 3600.0))
        ->check(finiteNumber())
        ->capture_default_str();
    auto* v4 = command->add_flag("-4", options->v4, "Use IPv4 only");
    auto* v6 = command->add_flag("-6", options->v6, "Use IPv6 only");
    v4->excludes(v6);
    command->add_flag("--json", options->json,
                      "One JSON object per probe ({\"type\":\"sample\",\"seq\",\"outcome\","
                      "\"from\",\"rtt\",\"ttl\"…}), then a summary ({\"type\":\"summary\","
                      "\"sent\",\"received\",\"loss\" as a fraction,\"min\",\"avg\",\"max\","
                      "\"stddev\" in ms,\"ttl\",\"hops\"})");
    command->footer(
        "Without -c the run goes on until Ctrl-C, which prints the summary. Exit code 1 when no "
        "probe was answered.\nExample: korvel ping -c 5 -i 0.2 192.0.2.1\n" +
        exitCodeHelp());
    command->callback([&context, options] { runPing(context, *options); });
}

}  // namespace korvel::cli
