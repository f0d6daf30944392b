// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentCoding.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace korvel::AgentCoding {

using nlohmann::json;

namespace {

// ---- Encoding. nlohmann::json keeps object keys in a std::map, so they come out sorted.

json toJson(const std::string& text) {
    return text;
}
json toJson(int value) {
    return value;
}
json toJson(std::int64_t value) {
    return value;
}
json toJson(double value) {
    return value;
}
json toJson(bool value) {
    return value;
}
json toJson(TraceMode mode) {
    return rawText(mode);
}

template <class T>
void put(json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = toJson(*value);
}

json toJson(const HopProbe& probe) {
    json object = json::object();  // a lost probe is an empty object, not null
    put(object, "address", probe.address);
    put(object, "rtt", probe.rtt);
    put(object, "flag", probe.flag);
    return object;
}

json toJson(const TraceHop& hop) {
    json probes = json::array();
    for (const auto& probe : hop.probes) probes.push_back(toJson(probe));
    return json{{"ttl", hop.ttl}, {"probes", std::move(probes)}};
}

json toJson(const ARPRecord& record) {
    json object{{"ip", record.ip}, {"mac", record.mac}};
    put(object, "interface", record.interface);
    put(object, "responds", record.responds);
    return object;
}

json toJson(const std::vector<ARPRecord>& records) {
    json array = json::array();
    for (const auto& record : records) array.push_back(toJson(record));
    return array;
}

bool hasOnlyFiniteRTTs(const std::optional<TraceHop>& hop) {
    if (!hop) return true;
    for (const auto& probe : hop->probes) {
        if (probe.rtt && !std::isfinite(*probe.rtt)) return false;
    }
    return true;
}

std::string line(const json& object) {
    // `replace` keeps a message with broken UTF-8 sendable instead of throwing.
    std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

// ---- Decoding.

// The value under `key`; nullptr when the key is absent or null.
const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

bool convert(const json& value, std::string& out) {
    if (!value.is_string()) return false;
    out = value.get_ref<const std::string&>();
    return true;
}

bool convert(const json& value, int& out) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return false;
        out = static_cast<int>(number);
        return true;
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max()) {
            return false;
        }
        out = static_cast<int>(number);
        return true;
    }
    return false;
}

bool convert(const json& value, std::int64_t& out) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return false;
        out = static_cast<std::int64_t>(number);
        return true;
    }
    if (!value.is_number_integer()) return false;
    out = value.get<std::int64_t>();
    return true;
}

bool convert(const json& value, double& out) {
    if (!value.is_number()) return false;
    out = value.get<double>();
    return std::isfinite(out);  // 1e400 parses as infinity, which no record may hold
}

bool convert(const json& value, bool& out) {
    if (!value.is_boolean()) return false;
    out = value.get<bool>();
    return true;
}

template <class Enum>
requires std::is_enum_v<Enum>
bool convert(const json& value, Enum& out) {
    if (!value.is_string()) return false;
    auto parsed = fromRawText<Enum>(value.get_ref<const std::string&>());
    if (!parsed) return false;
    out = *parsed;
    return true;
}

bool convert(const json& value, HopProbe& out);
bool convert(const json& value, TraceHop& out);
bool convert(const json& value, ARPRecord& out);

template <class T>
bool convert(const json& value, std::vector<T>& out) {
    if (!value.is_array()) return false;
    out.clear();
    out.reserve(value.size());
    for (const auto& element : value) {
        T item{};
        if (!convert(element, item)) return false;
        out.push_back(std::move(item));
    }
    return true;
}

template <class T>
bool required(const json& object, const char* key, T& out) {
    const json* value = member(object, key);
    return value && convert(*value, out);
}

template <class T>
bool optional(const json& object, const char* key, std::optional<T>& out) {
    const json* value = member(object, key);
    if (!value) return true;
    T item{};
    if (!convert(*value, item)) return false;
    out = std::move(item);
    return true;
}

bool convert(const json& value, HopProbe& out) {
    return value.is_object() && optional(value, "address", out.address) &&
           optional(value, "rtt", out.rtt) && optional(value, "flag", out.flag);
}

bool convert(const json& value, TraceHop& out) {
    return value.is_object() && required(value, "ttl", out.ttl) &&
           required(value, "probes", out.probes);
}

bool convert(const json& value, ARPRecord& out) {
    return value.is_object() && required(value, "ip", out.ip) && required(value, "mac", out.mac) &&
           optional(value, "interface", out.interface) && optional(value, "responds", out.responds);
}

std::optional<json> parseObject(std::string_view line) {
    json document = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    return document;
}

}  // namespace

std::optional<std::string> encodeLine(const AgentRequest& request) {
    json object{{"id", request.id}, {"cmd", rawText(request.cmd)}};
    put(object, "host", request.host);
    put(object, "maxHops", request.maxHops);
    put(object, "queries", request.queries);
    put(object, "mode", request.mode);
    put(object, "ipv6", request.ipv6);
    put(object, "network", request.network);
    return line(object);
}

std::optional<std::string> encodeLine(const AgentEvent& event) {
    if (!hasOnlyFiniteRTTs(event.hop)) return std::nullopt;
    json object{{"id", event.id}, {"event", rawText(event.event)}};
    put(object, "name", event.name);
    put(object, "version", event.version);
    put(object, "system", event.system);
    put(object, "host", event.host);
    put(object, "address", event.address);
    if (event.hop) object["hop"] = toJson(*event.hop);
    put(object, "hostname", event.hostname);
    if (event.entries) object["entries"] = toJson(*event.entries);
    put(object, "message", event.message);
    return line(object);
}

template <>
std::optional<AgentRequest> decode<AgentRequest>(std::string_view line) {
    auto object = parseObject(line);
    if (!object) return std::nullopt;
    AgentRequest request;
    bool ok =
        required(*object, "id", request.id) && required(*object, "cmd", request.cmd) &&
        optional(*object, "host", request.host) && optional(*object, "maxHops", request.maxHops) &&
        optional(*object, "queries", request.queries) && optional(*object, "mode", request.mode) &&
        optional(*object, "ipv6", request.ipv6) && optional(*object, "network", request.network);
    if (!ok) return std::nullopt;
    return request;
}

template <>
std::optional<AgentEvent> decode<AgentEvent>(std::string_view line) {
    auto object = parseObject(line);
    if (!object) return std::nullopt;
    AgentEvent event;
    bool ok =
        required(*object, "id", event.id) && required(*object, "event", event.event) &&
        optional(*object, "name", event.name) && optional(*object, "version", event.version) &&
        optional(*object, "system", event.system) && optional(*object, "host", event.host) &&
        optional(*object, "address", event.address) && optional(*object, "hop", event.hop) &&
        optional(*object, "hostname", event.hostname) &&
        optional(*object, "entries", event.entries) && optional(*object, "message", event.message);
    if (!ok) return std::nullopt;
    return event;
}

}  // namespace korvel::AgentCoding
