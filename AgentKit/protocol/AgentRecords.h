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
    enum class Command { hello, trace, arp, cancel, ping, mtu, scan, neighbours, watch };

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
    // ping, mtu and scan; each runner checks the ranges and answers a bad value with an error.
    std::optional<std::int64_t> count;
    std::optional<double> interval;  // seconds
    std::optional<std::int64_t> size;
    std::optional<std::int64_t> ttl;
    std::optional<double> timeout;  // seconds
    std::optional<std::int64_t> maximum;
    std::optional<std::string> ports;  // a port list or a preset name
    std::optional<std::int64_t> concurrency;
    std::optional<bool> banners;
    std::optional<bool> all;               // closed, filtered and unreachable ports too
    std::optional<std::string> interface;  // neighbours: one link instead of all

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

// One probe of a ping: `outcome` is echoReply, timeExceeded, unreachable, tooBig, failed or
// timeout; the other fields as the outcome has them.
struct PingSampleRecord {
    std::int64_t seq = 0;
    std::string outcome;
    std::optional<std::string> from;
    std::optional<double> rtt;  // milliseconds
    std::optional<int> ttl;
    std::optional<int> code;
    std::optional<int> mtu;
    std::optional<std::string> message;

    bool operator==(const PingSampleRecord&) const = default;
};

// The figures of a whole ping: loss a fraction, times in milliseconds.
struct PingStatisticsRecord {
    std::int64_t sent = 0;
    std::int64_t received = 0;
    double loss = 0;
    std::optional<double> min;
    std::optional<double> avg;
    std::optional<double> max;
    std::optional<double> stddev;
    std::optional<int> ttl;
    std::optional<int> hops;

    bool operator==(const PingStatisticsRecord&) const = default;
};

// One tested size of a path-MTU search (the whole IP packet).
struct MTUStepRecord {
    int size = 0;
    bool fits = false;

    bool operator==(const MTUStepRecord&) const = default;
};

// The path MTU, the header bytes it includes and the largest size the search considered.
struct PathMTURecord {
    int mtu = 0;
    int overhead = 0;
    int maximum = 0;

    bool operator==(const PathMTURecord&) const = default;
};

// One port of a scan: `state` is open, refused, timeout, unreachable or localFailure.
struct PortRecord {
    int port = 0;
    std::string state;
    std::optional<double> ms;  // open ports: milliseconds to connect
    std::optional<std::string> service;
    std::optional<std::string> banner;

    bool operator==(const PortRecord&) const = default;
};

struct ScanProgressRecord {
    std::int64_t done = 0;
    std::int64_t total = 0;

    bool operator==(const ScanProgressRecord&) const = default;
};

// The counts of a whole scan, by state.
struct ScanSummaryRecord {
    std::int64_t ports = 0;
    std::int64_t open = 0;
    std::int64_t closed = 0;
    std::int64_t filtered = 0;
    std::int64_t unreachable = 0;
    std::int64_t notTried = 0;
    double seconds = 0;

    bool operator==(const ScanSummaryRecord&) const = default;
};

// What a `watch` subscription follows: the watched networks and the seconds between rounds.
struct WatchingRecord {
    std::vector<std::string> networks;
    std::int64_t every = 0;

    bool operator==(const WatchingRecord&) const = default;
};

// One change a watch round found, as a `change` event carries it. `kind` is joined, gone, moved,
// new-mac or renamed; addresses are dotted IPv4 texts.
struct WatchChangeRecord {
    std::string kind;
    std::string network;
    std::string ip;
    std::optional<std::string> from;     // moved: the earlier address
    std::optional<std::string> mac;      // new-mac: the new one
    std::optional<std::string> oldMAC;   // new-mac
    std::optional<std::string> name;     // renamed: the new one
    std::optional<std::string> oldName;  // renamed

    bool operator==(const WatchChangeRecord&) const = default;
};

// An event from the agent, answering the request with the same id.
struct AgentEvent {
    enum class Kind {
        hello,
        target,
        hop,
        name,
        arp,
        done,
        error,
        sample,
        summary,
        step,
        result,
        port,
        progress,
        neighbours,
        watching,
        change,
    };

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
    // hello: the request kinds the agent serves now, as their wire texts. Texts, not commands:
    // a client reads the kinds of a newer agent without knowing them.
    std::optional<std::vector<std::string>> requests;
    std::optional<PingSampleRecord> sample;
    std::optional<PingStatisticsRecord> statistics;
    std::optional<MTUStepRecord> step;
    std::optional<PathMTURecord> pathMTU;
    std::optional<PortRecord> port;
    std::optional<ScanProgressRecord> progress;
    std::optional<ScanSummaryRecord> scan;
    std::optional<WatchingRecord> watching;
    std::optional<WatchChangeRecord> change;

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
        {C::hello, "hello"}, {C::trace, "trace"}, {C::arp, "arp"},   {C::cancel, "cancel"},
        {C::ping, "ping"},   {C::mtu, "mtu"},     {C::scan, "scan"}, {C::neighbours, "neighbours"},
        {C::watch, "watch"},
    };
};

template <>
struct WireTable<AgentEvent::Kind> {
    using K = AgentEvent::Kind;
    static constexpr WireText<K> texts[] = {
        {K::hello, "hello"},       {K::target, "target"},
        {K::hop, "hop"},           {K::name, "name"},
        {K::arp, "arp"},           {K::done, "done"},
        {K::error, "error"},       {K::sample, "sample"},
        {K::summary, "summary"},   {K::step, "step"},
        {K::result, "result"},     {K::port, "port"},
        {K::progress, "progress"}, {K::neighbours, "neighbours"},
        {K::watching, "watching"}, {K::change, "change"},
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
        wireField("count", &R::count),
        wireField("interval", &R::interval),
        wireField("size", &R::size),
        wireField("ttl", &R::ttl),
        wireField("timeout", &R::timeout),
        wireField("maximum", &R::maximum),
        wireField("ports", &R::ports),
        wireField("concurrency", &R::concurrency),
        wireField("banners", &R::banners),
        wireField("all", &R::all),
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
struct WireTable<PingSampleRecord> {
    using R = PingSampleRecord;
    static constexpr auto fields = std::tuple{
        wireField("seq", &R::seq), wireField("outcome", &R::outcome), wireField("from", &R::from),
        wireField("rtt", &R::rtt), wireField("ttl", &R::ttl),         wireField("code", &R::code),
        wireField("mtu", &R::mtu), wireField("message", &R::message),
    };
};

template <>
struct WireTable<PingStatisticsRecord> {
    using R = PingStatisticsRecord;
    static constexpr auto fields = std::tuple{
        wireField("sent", &R::sent),     wireField("received", &R::received),
        wireField("loss", &R::loss),     wireField("min", &R::min),
        wireField("avg", &R::avg),       wireField("max", &R::max),
        wireField("stddev", &R::stddev), wireField("ttl", &R::ttl),
        wireField("hops", &R::hops),
    };
};

template <>
struct WireTable<MTUStepRecord> {
    static constexpr auto fields = std::tuple{
        wireField("size", &MTUStepRecord::size),
        wireField("fits", &MTUStepRecord::fits),
    };
};

template <>
struct WireTable<PathMTURecord> {
    static constexpr auto fields = std::tuple{
        wireField("mtu", &PathMTURecord::mtu),
        wireField("overhead", &PathMTURecord::overhead),
        wireField("maximum", &PathMTURecord::maximum),
    };
};

template <>
struct WireTable<PortRecord> {
    static constexpr auto fields = std::tuple{
        wireField("port", &PortRecord::port),     wireField("state", &PortRecord::state),
        wireField("ms", &PortRecord::ms),         wireField("service", &PortRecord::service),
        wireField("banner", &PortRecord::banner),
    };
};

template <>
struct WireTable<ScanProgressRecord> {
    static constexpr auto fields = std::tuple{
        wireField("done", &ScanProgressRecord::done),
        wireField("total", &ScanProgressRecord::total),
    };
};

template <>
struct WireTable<ScanSummaryRecord> {
    using R = ScanSummaryRecord;
    static constexpr auto fields = std::tuple{
        wireField("ports", &R::ports),
        wireField("open", &R::open),
        wireField("closed", &R::closed),
        wireField("filtered", &R::filtered),
        wireField("unreachable", &R::unreachable),
        wireField("notTried", &R::notTried),
        wireField("seconds", &R::seconds),
    };
};

template <>
struct WireTable<WatchingRecord> {
    static constexpr auto fields = std::tuple{
        wireField("networks", &WatchingRecord::networks),
        wireField("every", &WatchingRecord::every),
    };
};

template <>
struct WireTable<WatchChangeRecord> {
    using R = WatchChangeRecord;
    static constexpr auto fields = std::tuple{
        wireField("kind", &R::kind), wireField("network", &R::network),
        wireField("ip", &R::ip),     wireField("from", &R::from),
        wireField("mac", &R::mac),   wireField("oldMAC", &R::oldMAC),
        wireField("name", &R::name), wireField("oldName", &R::oldName),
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
        wireField("requests", &E::requests),
        wireField("sample", &E::sample),
        wireField("statistics", &E::statistics),
        wireField("step", &E::step),
        wireField("pathMTU", &E::pathMTU),
        wireField("port", &E::port),
        wireField("progress", &E::progress),
        wireField("scan", &E::scan),
        wireField("watching", &E::watching),
        wireField("change", &E::change),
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
