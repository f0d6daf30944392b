// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/ping/PingRun.h"
#include "ProbeKit/ping/PingRunner.h"
#include "ProbeKit/ping/PingStatistics.h"
#include "cli/commands/agent/AgentAccess.h"
#include "cli/commands/probe/PingOutput.h"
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

// Registers the ping subcommand and runs it from this machine or on an agent, depending on whether
// an agent name was given. The local path resolves the host, opens a prober, and adds each sample
// to the statistics as it prints it, so that a summary can follow even an interrupted run. The
// agent path sends the same options as a request and prints the samples and the summary it
// receives. Both paths use printSample and PingOutput, so their output has one format, and both
// count a run without any answer as a measurement error.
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
    AgentOptions agent;
};

// Takes the record form of a sample, which both the local run and the agent's events provide. The
// flush shows each line as soon as its probe is settled, also when the output is a pipe. Size and
// timeout are needed for the text because the line states them and the sample record is not asked
// for them.
void printSample(const Context& context, const PingOptions& options,
                 const PingSampleRecord& sample) {
    if (options.json) {
        printJSONLine(context, PingOutput::sampleJSON(sample));
    } else {
        context.out() << PingOutput::sampleLine(sample, options.size, options.timeout) << '\n'
                      << std::flush;
    }
}

// What the run has seen; read for the summary after the run, also when Ctrl-C ended it.
struct PingRecord {
    // Stays empty until the host is resolved and the prober is open. runPingHere uses it to tell a
    // run that started probing from one that failed earlier.
    std::optional<std::string> address;
    PingStatistics statistics;
};

// A coroutine keeps its by-value parameters in its own frame. That is why both are taken by value:
// the request must stay alive until the awaited probe is done, long after the lambda in withTTL
// has returned. Passing the lambda's local request straight to the probe would leave a dangling
// reference.
asio::awaitable<ProbeOutcome> probeWithTTL(ProbeFunction probe, ProbeRequest request) {
    co_return co_await probe(request);
}

// Probes through `probe` with the given TTL instead of the runner's default.
ProbeFunction withTTL(ProbeFunction probe, int ttl) {
    // The request comes in as const, so a copy is changed. With --ttl 3 every request from the
    // runner goes out with ttl 3, whatever the runner had put there, and its other fields stay as
    // they were.
    return [probe = std::move(probe), ttl](const ProbeRequest& request) {
        ProbeRequest changed = request;
        changed.ttl = ttl;
        return probeWithTTL(probe, std::move(changed));
    };
}

ExitCode runPingHere(Context& context, const PingOptions& options) {
    // Shared between this function and the coroutine, so that the figures can still be read after
    // the coroutine was ended by Ctrl-C and its locals are gone.
    auto record = std::make_shared<PingRecord>();
    ExitCode code =
        runCommand(context, [&context, &options, record]() -> asio::awaitable<ExitCode> {
            // Left empty when neither -4 nor -6 was given, which puts no limit on the family. The
            // two flags exclude each other, so the second assignment cannot override the first.
            std::optional<ProbeAddress::Family> family;
            if (options.v4) family = ProbeAddress::Family::v4;
            if (options.v6) family = ProbeAddress::Family::v6;
            auto target = co_await resolveTarget(context, options.host, family);
            if (!target) co_return ExitCode::measurementError;
            // Must come after the resolution, because the prober is opened for the family of the
            // address that was found, not for the one asked for.
            auto prober = openProber(context, target->family);
            if (!prober) co_return ExitCode::measurementError;
            if (!options.json) {
                context.out() << "PING " << options.host << " (" << target->text
                              << "): " << options.size << " data bytes\n"
                              << std::flush;
            }
            // From here on the run owes a summary, even if Ctrl-C comes before the first sample.
            record->address = target->text;
            ProbeFunction probe = probeThrough(prober);
            // Wrapping the probe leaves PingRunner unaware of the option. Without --ttl the probe
            // is used as it is and the runner's own value applies.
            if (options.ttl) probe = withTTL(std::move(probe), *options.ttl);
            auto samples =
                PingRunner::run(context.runtime(), options.count, std::move(probe), *target,
                                options.size, options.timeout, options.interval);
            // An empty result ends the loop, which happens once the wanted count is reached.
            // Without a count the loop goes on until the run is cancelled.
            while (auto sample = co_await samples.next()) {
                // Counted before it is printed, so every sample the user has seen is also in the
                // summary.
                record->statistics.add(sample->outcome);
                printSample(context, options, PingRun::sampleRecord(*sample));
            }
            co_return ExitCode::ok;
        });
    // No probing took place, for example because the host did not resolve. There is nothing to sum
    // up, and the code from runCommand stands.
    if (!record->address) return code;
    // Ctrl-C is the usual end of a ping without a count: it still gets its summary.
    PingOutput::printSummary(context, options.json, options.host, *record->address,
                             PingRun::statisticsRecord(record->statistics));
    // The result now depends on the answers alone and replaces the code of the run. One answer out
    // of ten before Ctrl-C gives ok, none gives measurementError. It has to be set in the context
    // as well, because the command's callback ignores the return value.
    code = record->statistics.received > 0 ? ExitCode::ok : ExitCode::measurementError;
    context.setExitCode(code);
    return code;
}

// Carries the options over to the agent's request. Without -c the count stays empty, and ttl and
// ipv6 are assigned only when their options were given, so the agent can apply its own defaults.
// The single ipv6 field stands for both flags: -4 gives false, -6 gives true.
AgentRequest agentRequest(const PingOptions& options) {
    AgentRequest request{.id = AgentConnection::newRequestID(), .cmd = AgentRequest::Command::ping};
    request.host = options.host;
    request.count = options.count;
    request.interval = options.interval;
    request.size = options.size;
    if (options.ttl) request.ttl = *options.ttl;
    request.timeout = options.timeout;
    if (options.v4) request.ipv6 = false;
    if (options.v6) request.ipv6 = true;
    return request;
}

// The same run on an agent: its samples as they come, its summary, the same exit codes.
ExitCode runPingOnAgent(Context& context, const PingOptions& options) {
    std::shared_ptr<AgentConnection> connection;
    ExitCode code = runCommand(context, [&]() -> asio::awaitable<ExitCode> {
        auto hello =
            co_await agentServing(context, options.agent, "ping", options.json, connection);
        // The agent cannot serve the request, and the exit code is already in the context.
        if (!hello) co_return context.exitCode();
        auto events = connection->request(agentRequest(options));
        std::optional<AgentEvent> summary;
        std::function<void(const AgentEvent&)> show = [&](const AgentEvent& event) {
            // The heading waits for the target event, since the agent resolves the host and its
            // address is not known here before that. With --json the event matches no branch and
            // prints nothing.
            if (event.event == AgentEvent::Kind::target && !options.json) {
                context.out() << "PING " << shown(options.host) << " ("
                              << shown(event.address.value_or("?")) << "): " << options.size
                              << " data bytes\n"
                              << std::flush;
            } else if (event.event == AgentEvent::Kind::sample && event.sample) {
                printSample(context, options, *event.sample);
            } else if (event.event == AgentEvent::Kind::summary && event.statistics) {
                // Kept for after the stream, because the exit code depends on its statistics too.
                // If more than one came, the last would count.
                summary = event;
            }
        };
        auto end = co_await readEvents(events, show);
        // Printed before the end of the stream is judged, so a run that broke off after its
        // summary still shows the figures.
        if (summary) {
            PingOutput::printSummary(context, options.json, options.host,
                                     summary->address.value_or(""), *summary->statistics);
        }
        // A failed connection or an error from the agent goes before the statistics: even with
        // answers received, the exit code then comes from reportEnd.
        if (end.failure || end.remoteError) co_return reportEnd(context, end);
        if (!summary || summary->statistics->received == 0) co_return ExitCode::measurementError;
        co_return ExitCode::ok;
    });
    closeAfterSends(connection);
    return code;
}

ExitCode runPing(Context& context, const PingOptions& options) {
    return options.agent.agent.empty() ? runPingHere(context, options)
                                       : runPingOnAgent(context, options);
}

}  // namespace

void addPingCommand(CLI::App& app, Context& context) {
    auto options = std::make_shared<PingOptions>();
    auto* command = app.add_subcommand(
        "ping", "Send ICMP echo requests to a host and summarise the answers, like ping");
    command->add_option("HOST", options->host, "Host name or address")->required();
    // Without -c the optional stays empty, which means no limit. The check starts at 1, so 0
    // cannot be used to say the same.
    command->add_option("-c,--count", options->count, "Stop after this many probes")
        ->check(CLI::Range(std::int64_t{1}, std::numeric_limits<std::int64_t>::max()));
    command
        ->add_option("-i,--interval", options->interval,
                     "Seconds between probes (at least 0.002: shorter ones would flood the host)")
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
                double value = 0;
                if (!CLI::detail::lexical_cast(text, value)) return "not a number: " + text;
                // Written as a negated comparison so that NaN is refused too: it compares false
                // with everything, and a plain less-than test would let it through. Infinity fails
                // the upper bound. The lower bound comes from PingRunner, while the message below
                // spells it out as 0.002, so the two must be changed together.
                if (!(value >= PingRunner::minimumInterval) || value > 3600) {
                    return "the interval must be between 0.002 and 3600 seconds; shorter ones "
                           "would flood the host";
                }
                // For a CLI11 validator an empty string means the value is accepted, any other
                // text is the error.
                return {};
            },
            "SECONDS", "interval"))
        ->capture_default_str();
    command->add_option("-s,--size", options->size, "Bytes of ICMP payload")
        ->check(CLI::Range(0, 65507))
        ->capture_default_str();
    command->add_option("-t,--ttl", options->ttl, "Time to live (hop limit) of the probes; 64")
        ->check(CLI::Range(1, 255));
    // The range alone may not stop NaN, which is neither below the lower nor above the upper
    // bound, hence the second check for a finite number.
    command->add_option("-W,--timeout", options->timeout, "Seconds to wait for each answer")
        ->check(CLI::Range(0.001, 3600.0))
        ->check(finiteNumber())
        ->capture_default_str();
    auto* v4 = command->add_flag("-4", options->v4, "Use IPv4 only");
    auto* v6 = command->add_flag("-6", options->v6, "Use IPv6 only");
    // runPingHere and agentRequest both rely on at most one of the two flags being set.
    v4->excludes(v6);
    addAgentOptions(*command, options->agent, AgentPresence::optional);
    command->add_flag("--json", options->json,
                      "One JSON object per probe ({\"type\":\"sample\",\"seq\",\"outcome\","
                      "\"from\",\"rtt\",\"ttl\"…}), then a summary ({\"type\":\"summary\","
                      "\"sent\",\"received\",\"loss\" as a fraction,\"min\",\"avg\",\"max\","
                      "\"stddev\" in ms,\"ttl\",\"hops\"})");
    command->footer(
        "Without -c the run goes on until Ctrl-C, which prints the summary. Exit code 1 when no "
        "probe was answered. With --agent the agent measures from where it stands: at most 100 "
        "probes (5 without -c), 0.2 s apart or more, waiting at most 5 s each. " +
        agentHelp() + "\nExample: korvel ping -c 5 -i 0.2 192.0.2.1\n" + exitCodeHelp());
    command->callback([&context, options] { runPing(context, *options); });
}

}  // namespace korvel::cli
