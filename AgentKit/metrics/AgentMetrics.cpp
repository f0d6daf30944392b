// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/metrics/AgentMetrics.h"

#include <cstdio>
#include <string_view>

namespace korvel {
namespace {

// Collects watch results per network, request outcomes and connection counts, and renders them as
// one page in the Prometheus text format. The reporting methods change the shared state under
// lock_, and exposition() holds the same lock while it builds the whole text, so a page never
// mixes the state before and after one report. Values stay raw in memory; label escaping and
// number formatting happen while rendering.
constexpr WatchChange::Kind kKinds[] = {WatchChange::Kind::joined, WatchChange::Kind::gone,
                                        WatchChange::Kind::moved, WatchChange::Kind::newMAC,
                                        WatchChange::Kind::renamed};

// A label value: backslash, double quote and line feed escaped, as the format asks.
std::string labelValue(std::string_view text) {
    // Each input character is looked at once, so a backslash added here is not escaped again: a"b
    // becomes a\"b, and a single backslash becomes two.
    std::string escaped;
    for (char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// 17 significant digits are enough to read the same double back, at the price of output such as
// 0.10000000000000001 for 0.1. The longest result, with sign and exponent, is far below 64 bytes.
std::string number(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

// Keeps the fraction: 1500 ms after the epoch gives 1.5.
double seconds(std::chrono::system_clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Call once per metric, before its samples. `help` is written unescaped, so it must hold no line
// feed or backslash.
void header(std::string& text, std::string_view name, std::string_view type,
            std::string_view help) {
    text.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

}  // namespace

AgentMetrics::AgentMetrics(std::chrono::system_clock::time_point processStart)
    : processStart_(processStart) {}

void AgentMetrics::roundFinished(const NetworkWatch::Round& round) {
    std::lock_guard guard(lock_);
    Network& network = networks_[round.network];
    network.present = round.present;
    // Adds to the earlier rounds' devices, where `present` is overwritten: rounds with {A, B} and
    // then {B, C} leave three seen. The set keeps a returning device from counting twice.
    network.seen.insert(round.devices.begin(), round.devices.end());
    network.lastStart = round.started;
    network.lastDuration = std::chrono::duration<double>(round.duration).count();
    // Both parts must hold: a round that swept the network but did not save its scan is exported
    // as 0.
    network.lastSucceeded = round.surveyed && round.saved;
    network.hadRound = true;
}

void AgentMetrics::changeReported(const WatchChange& change) {
    std::lock_guard guard(lock_);
    // Creates the network's entry and the kind's count when they are new. hadRound is left alone,
    // since a change brings no values for the gauges.
    networks_[change.network].changes[change.kind] += 1;
}

// Takes the current total, not a difference; the last call wins.
void AgentMetrics::setClientCount(int clients) {
    std::lock_guard guard(lock_);
    clients_ = clients;
}

void AgentMetrics::handshakeFailed() {
    std::lock_guard guard(lock_);
    handshakeFailures_ += 1;
}

void AgentMetrics::requestEnded(AgentRequest::Command command, RequestOutcome outcome) {
    std::lock_guard guard(lock_);
    requests_[{command, outcome}] += 1;
}

std::string AgentMetrics::exposition() const {
    std::lock_guard guard(lock_);
    std::string text;
    // Writes one gauge sample per network, with `value` turning its state into text. Networks
    // without a finished round are skipped, because their gauges would show values that nobody
    // measured.
    auto each = [&](std::string_view name, auto value) {
        for (const auto& [network, state] : networks_) {
            if (!state.hadRound) continue;
            text.append(name)
                .append("{network=\"")
                .append(labelValue(network))
                .append("\"} ")
                .append(value(state))
                .append("\n");
        }
    };
    header(text, "korvel_watch_devices_present", "gauge",
           "Devices known on the watched network after the last round (missed ones included "
           "until they count as gone).");
    each("korvel_watch_devices_present",
         [](const Network& n) { return std::to_string(n.present); });
    header(text, "korvel_watch_devices_seen", "gauge",
           "Distinct devices (by MAC, else by address) seen on the network since the agent "
           "started.");
    each("korvel_watch_devices_seen",
         [](const Network& n) { return std::to_string(n.seen.size()); });
    header(text, "korvel_watch_last_round_start_timestamp_seconds", "gauge",
           "Start of the last watch round, in seconds since the Unix epoch.");
    each("korvel_watch_last_round_start_timestamp_seconds",
         [](const Network& n) { return number(seconds(n.lastStart)); });
    header(text, "korvel_watch_last_round_duration_seconds", "gauge",
           "Duration of the last watch round.");
    each("korvel_watch_last_round_duration_seconds",
         [](const Network& n) { return number(n.lastDuration); });
    header(text, "korvel_watch_last_round_success", "gauge",
           "1 when the last round swept the network and stored its scan, else 0.");
    each("korvel_watch_last_round_success",
         [](const Network& n) { return std::string(n.lastSucceeded ? "1" : "0"); });

    header(text, "korvel_watch_changes_total", "counter",
           "Changes reported on the watched network, by kind.");
    // Unlike the gauges, this does not ask for a finished round, so a network known only through a
    // change is listed too.
    for (const auto& [network, state] : networks_) {
        // Goes through kKinds rather than the stored counts, so kinds that have not occurred
        // appear as 0: after a single `joined`, that line says 1 and the other kinds 0. A kind
        // absent from kKinds would be counted but not printed.
        for (WatchChange::Kind kind : kKinds) {
            auto found = state.changes.find(kind);
            text.append("korvel_watch_changes_total{network=\"")
                .append(labelValue(network))
                .append("\",change=\"")
                .append(kindName(kind))
                .append("\"} ")
                .append(std::to_string(found == state.changes.end() ? 0 : found->second))
                .append("\n");
        }
    }

    header(text, "korvel_agent_clients", "gauge", "Paired clients connected now.");
    text.append("korvel_agent_clients ").append(std::to_string(clients_)).append("\n");
    header(text, "korvel_agent_requests_total", "counter",
           "Requests of the measurement kinds (and watch subscriptions) that ended, by kind and "
           "outcome (done, error, cancelled, refused: toolkit not allowed, busy).");
    // Only pairs of command and outcome that have occurred get a line; before the first ended
    // request the metric consists of its header alone.
    for (const auto& [key, count] : requests_) {
        text.append("korvel_agent_requests_total{kind=\"")
            .append(rawText(key.first))
            .append("\",outcome=\"")
            .append(outcomeName(key.second))
            .append("\"} ")
            .append(std::to_string(count))
            .append("\n");
    }
    header(text, "korvel_agent_handshake_failures_total", "counter",
           "Connections whose TLS handshake failed (wrong pairing code, time-out, broken TLS).");
    text.append("korvel_agent_handshake_failures_total ")
        .append(std::to_string(handshakeFailures_))
        .append("\n");
    header(text, "process_start_time_seconds", "gauge",
           "Start time of the process since the Unix epoch in seconds.");
    // The counters live in memory and begin again with a new process; a changed start time lets a
    // reader tell such a restart from a falling count.
    text.append("process_start_time_seconds ").append(number(seconds(processStart_))).append("\n");
    return text;
}

}  // namespace korvel
