// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/probe/PingOutput.h"

#include "cli/support/Output.h"

#include <algorithm>

namespace korvel::cli::PingOutput {

nlohmann::json sampleJSON(const PingSampleRecord& sample) {
    nlohmann::json object{{"type", "sample"}, {"seq", sample.seq}, {"outcome", sample.outcome}};
    if (sample.from) object["from"] = *sample.from;
    if (sample.rtt) object["rtt"] = *sample.rtt;
    if (sample.ttl) object["ttl"] = *sample.ttl;
    if (sample.code) object["code"] = *sample.code;
    if (sample.mtu) object["mtu"] = *sample.mtu;
    if (sample.message) object["message"] = *sample.message;
    return object;
}

// The size and timeout come from the options, since the sample does not supply them. A size of 56
// is shown as 64 bytes, and a size of 0 as 16, because at least 8 bytes of payload are counted.
std::string sampleLine(const PingSampleRecord& sample, int size, double timeout) {
    std::string seq = "seq=" + std::to_string(sample.seq);
    std::string from = shown(sample.from.value_or("?"));
    if (sample.outcome == "echoReply") {
        // The echo reply carries the request's payload (at least 8 bytes) and an 8-byte header.
        int bytes = std::max(size, 8) + 8;
        std::string line = std::to_string(bytes) + " bytes from " + from + ": " + seq;
        if (sample.ttl) line += " ttl=" + std::to_string(*sample.ttl);
        return line + " time=" + fixed(sample.rtt.value_or(0), 3) + " ms";
    }
    if (sample.outcome == "timeExceeded")
        return "From " + from + ": " + seq + " time to live exceeded";
    if (sample.outcome == "unreachable") {
        return "From " + from + ": " + seq + " destination unreachable (code " +
               std::to_string(sample.code.value_or(0)) + ")";
    }
    if (sample.outcome == "tooBig") {
        std::string line = "From " + from + ": " + seq + " packet too big";
        if (sample.mtu) line += " (mtu " + std::to_string(*sample.mtu) + ")";
        return line;
    }
    if (sample.outcome == "failed") return seq + ": " + shown(sample.message.value_or(""));
    // Reached by every outcome not named above, so a new kind of outcome would be reported as a
    // timeout until it gets its own branch.
    return seq + ": no answer within " + fixed(timeout, 1) + " s";
}

// Expects loss as a fraction: 3 answers to 4 probes are 0.25, which the JSON keeps and the text
// shows as 25.0%.
void printSummary(const Context& context, bool json, const std::string& host,
                  const std::string& address, const PingStatisticsRecord& statistics) {
    if (json) {
        nlohmann::json summary{{"type", "summary"},
                               {"host", host},
                               {"address", address},
                               {"sent", statistics.sent},
                               {"received", statistics.received},
                               {"loss", statistics.loss}};
        // The round-trip figures can be missing, for example when nothing was answered. Their keys
        // are then absent, whereas sent, received and loss are present in every summary.
        if (statistics.min) summary["min"] = *statistics.min;
        if (statistics.avg) summary["avg"] = *statistics.avg;
        if (statistics.max) summary["max"] = *statistics.max;
        if (statistics.stddev) summary["stddev"] = *statistics.stddev;
        if (statistics.ttl) summary["ttl"] = *statistics.ttl;
        if (statistics.hops) summary["hops"] = *statistics.hops;
        printJSONLine(context, summary);
        return;
    }
    auto& out = context.out();
    out << "\n--- " << shown(host) << " ping statistics ---\n"
        << statistics.sent << " probes sent, " << statistics.received << " answered, "
        << fixed(statistics.loss * 100, 1) << "% loss\n";
    // The line needs min, avg and max together. The deviation may be missing on its own and is
    // then shown as "-".
    if (statistics.avg && statistics.min && statistics.max) {
        out << "rtt min/avg/max/stddev = " << fixed(*statistics.min, 3) << '/'
            << fixed(*statistics.avg, 3) << '/' << fixed(*statistics.max, 3) << '/'
            << (statistics.stddev ? fixed(*statistics.stddev, 3) : "-") << " ms\n";
    }
    // The distance is printed only next to the ttl it belongs to, so both must be present.
    if (statistics.hops && statistics.ttl) {
        out << "last ttl " << *statistics.ttl << ", about " << *statistics.hops
            << (*statistics.hops == 1 ? " hop" : " hops") << " away\n";
    }
    out << std::flush;
}

}  // namespace korvel::cli::PingOutput
