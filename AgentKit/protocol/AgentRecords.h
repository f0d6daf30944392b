// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Probe type of a trace; the JSON form is the case name.
enum class TraceMode { icmp, udp };

// A request from a client to the agent.
struct AgentRequest {
    enum class Command { hello, trace, arp, cancel };

    std::string id;
    Command cmd = Command::hello;
    std::optional<std::string> host;
    // 64-bit like every integer of the protocol, so that an outsized value still decodes and is
    // clamped by the runner instead of making the whole request unreadable.
    std::optional<std::int64_t> maxHops;
    std::optional<std::int64_t> queries;
    std::optional<TraceMode> mode;
    std::optional<bool> ipv6;
    std::optional<std::string> network;

    bool operator==(const AgentRequest&) const = default;
};

// One probe of one hop; neither address nor rtt means the probe was lost ("*").
struct HopProbe {
    std::optional<std::string> address;
    std::optional<double> rtt;  // milliseconds
    std::optional<std::string> flag;

    bool isLost() const { return !address && !rtt; }
    bool operator==(const HopProbe&) const = default;
};

// One TTL step of a trace.
struct TraceHop {
    int ttl = 0;
    std::vector<HopProbe> probes;

    std::vector<std::string> distinctAddresses() const;
    bool hasAddress() const;
    std::vector<double> rtts() const;
    std::optional<double> averageRTT() const;
    double lossRatio() const;
    std::vector<std::string> flags() const;

    bool operator==(const TraceHop&) const = default;
};

// One entry of the agent's ARP table.
struct ARPRecord {
    std::string ip;
    std::string mac;
    std::optional<std::string> interface;
    std::optional<bool> responds;

    bool operator==(const ARPRecord&) const = default;
};

// An event from the agent, answering the request with the same id.
struct AgentEvent {
    enum class Kind { hello, target, hop, name, arp, done, error };

    std::string id;
    Kind event = Kind::done;
    std::optional<std::string> name;
    std::optional<int> version;
    std::optional<std::string> system;
    std::optional<std::string> host;
    std::optional<std::string> address;
    std::optional<TraceHop> hop;
    std::optional<std::string> hostname;
    std::optional<std::vector<ARPRecord>> entries;
    std::optional<std::string> message;

    // The two events that end a request.
    static AgentEvent done(std::string id) { return {.id = std::move(id), .event = Kind::done}; }
    static AgentEvent error(std::string id, std::string message) {
        return {.id = std::move(id), .event = Kind::error, .message = std::move(message)};
    }

    bool operator==(const AgentEvent&) const = default;
};

// The raw texts of the enumerations: their JSON and display form.
std::string_view rawText(TraceMode mode);
std::string_view rawText(AgentRequest::Command command);
std::string_view rawText(AgentEvent::Kind kind);

// The case whose raw text is `text` exactly, or nothing.
template <class Enum>
std::optional<Enum> fromRawText(std::string_view text);
template <>
std::optional<TraceMode> fromRawText<TraceMode>(std::string_view text);
template <>
std::optional<AgentRequest::Command> fromRawText<AgentRequest::Command>(std::string_view text);
template <>
std::optional<AgentEvent::Kind> fromRawText<AgentEvent::Kind>(std::string_view text);

}  // namespace korvel
