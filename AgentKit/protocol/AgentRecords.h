// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/WireTable.h"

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
    enum class Command { hello, trace, arp, neighbours, cancel };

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
    std::optional<std::string> interface;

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

// One entry of the agent's ARP table (`arp` events) or of its IPv6 neighbour table
// (`neighbours` events: `ip` is then an IPv6 address, `responds` whether it answered the echo
// request to all nodes).
struct ARPRecord {
    std::string ip;
    std::string mac;
    std::optional<std::string> interface;
    std::optional<bool> responds;

    bool operator==(const ARPRecord&) const = default;
};

// An event from the agent, answering the request with the same id.
struct AgentEvent {
    enum class Kind { hello, target, hop, name, arp, neighbours, done, error };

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

// ---- The wire tables: every key and every enumeration text of the protocol, listed once. The
// coding (AgentCoding) encodes and decodes by these rows; keys come out sorted whatever the
// order here.

template <>
struct WireTable<TraceMode> {
    static constexpr WireText<TraceMode> texts[] = {
        {TraceMode::icmp, "icmp"},
        {TraceMode::udp, "udp"},
    };
};

template <>
struct WireTable<AgentRequest::Command> {
    using C = AgentRequest::Command;
    static constexpr WireText<C> texts[] = {
        {C::hello, "hello"},           {C::trace, "trace"},   {C::arp, "arp"},
        {C::neighbours, "neighbours"}, {C::cancel, "cancel"},
    };
};

template <>
struct WireTable<AgentEvent::Kind> {
    using K = AgentEvent::Kind;
    static constexpr WireText<K> texts[] = {
        {K::hello, "hello"}, {K::target, "target"},         {K::hop, "hop"},   {K::name, "name"},
        {K::arp, "arp"},     {K::neighbours, "neighbours"}, {K::done, "done"}, {K::error, "error"},
    };
};

template <>
struct WireTable<AgentRequest> {
    using R = AgentRequest;
    static constexpr auto fields = std::tuple{
        wireField("id", &R::id),
        wireField("cmd", &R::cmd),
        wireField("host", &R::host),
        wireField("maxHops", &R::maxHops),
        wireField("queries", &R::queries),
        wireField("mode", &R::mode),
        wireField("ipv6", &R::ipv6),
        wireField("network", &R::network),
        wireField("interface", &R::interface),
    };
};

template <>
struct WireTable<HopProbe> {
    static constexpr auto fields = std::tuple{
        wireField("address", &HopProbe::address),
        wireField("rtt", &HopProbe::rtt),
        wireField("flag", &HopProbe::flag),
    };
};

template <>
struct WireTable<TraceHop> {
    static constexpr auto fields = std::tuple{
        wireField("ttl", &TraceHop::ttl),
        wireField("probes", &TraceHop::probes),
    };
};

template <>
struct WireTable<ARPRecord> {
    static constexpr auto fields = std::tuple{
        wireField("ip", &ARPRecord::ip),
        wireField("mac", &ARPRecord::mac),
        wireField("interface", &ARPRecord::interface),
        wireField("responds", &ARPRecord::responds),
    };
};

template <>
struct WireTable<AgentEvent> {
    using E = AgentEvent;
    static constexpr auto fields = std::tuple{
        wireField("id", &E::id),
        wireField("event", &E::event),
        wireField("name", &E::name),
        wireField("version", &E::version),
        wireField("system", &E::system),
        wireField("host", &E::host),
        wireField("address", &E::address),
        wireField("hop", &E::hop),
        wireField("hostname", &E::hostname),
        wireField("entries", &E::entries),
        wireField("message", &E::message),
    };
};

// The raw texts of the enumerations: their JSON and display form.
inline std::string_view rawText(TraceMode mode) {
    return wireText(mode);
}
inline std::string_view rawText(AgentRequest::Command command) {
    return wireText(command);
}
inline std::string_view rawText(AgentEvent::Kind kind) {
    return wireText(kind);
}

// The case whose raw text is `text` exactly, or nothing.
template <class Enum>
std::optional<Enum> fromRawText(std::string_view text) {
    return wireValue<Enum>(text);
}

}  // namespace korvel
