// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentRecords.h"

#include <algorithm>
#include <array>
#include <numeric>

namespace korvel {

std::vector<std::string> TraceHop::distinctAddresses() const {
    std::vector<std::string> result;
    for (const auto& probe : probes) {
        if (probe.address &&
            std::find(result.begin(), result.end(), *probe.address) == result.end()) {
            result.push_back(*probe.address);
        }
    }
    return result;
}

bool TraceHop::hasAddress() const {
    return std::any_of(probes.begin(), probes.end(),
                       [](const HopProbe& p) { return p.address.has_value(); });
}

std::vector<double> TraceHop::rtts() const {
    std::vector<double> result;
    for (const auto& probe : probes) {
        if (probe.rtt) result.push_back(*probe.rtt);
    }
    return result;
}

std::optional<double> TraceHop::averageRTT() const {
    auto values = rtts();
    if (values.empty()) return std::nullopt;
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

double TraceHop::lossRatio() const {
    if (probes.empty()) return 0;
    auto lost =
        std::count_if(probes.begin(), probes.end(), [](const HopProbe& p) { return p.isLost(); });
    return static_cast<double>(lost) / static_cast<double>(probes.size());
}

std::vector<std::string> TraceHop::flags() const {
    std::vector<std::string> result;
    for (const auto& probe : probes) {
        if (probe.flag) result.push_back(*probe.flag);
    }
    return result;
}

namespace {

// Raw texts in declaration order of the cases.
constexpr std::array<std::string_view, 2> traceModeTexts{"icmp", "udp"};
constexpr std::array<std::string_view, 4> commandTexts{"hello", "trace", "arp", "cancel"};
constexpr std::array<std::string_view, 7> kindTexts{"hello", "target", "hop",  "name",
                                                    "arp",   "done",   "error"};

template <class Enum, std::size_t N>
std::optional<Enum> lookup(const std::array<std::string_view, N>& texts, std::string_view text) {
    for (std::size_t i = 0; i < N; ++i) {
        if (texts[i] == text) return static_cast<Enum>(i);
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawText(TraceMode mode) {
    return traceModeTexts.at(static_cast<std::size_t>(mode));
}
std::string_view rawText(AgentRequest::Command command) {
    return commandTexts.at(static_cast<std::size_t>(command));
}
std::string_view rawText(AgentEvent::Kind kind) {
    return kindTexts.at(static_cast<std::size_t>(kind));
}

template <>
std::optional<TraceMode> fromRawText<TraceMode>(std::string_view text) {
    return lookup<TraceMode>(traceModeTexts, text);
}
template <>
std::optional<AgentRequest::Command> fromRawText<AgentRequest::Command>(std::string_view text) {
    return lookup<AgentRequest::Command>(commandTexts, text);
}
template <>
std::optional<AgentEvent::Kind> fromRawText<AgentEvent::Kind>(std::string_view text) {
    return lookup<AgentEvent::Kind>(kindTexts, text);
}

}  // namespace korvel
