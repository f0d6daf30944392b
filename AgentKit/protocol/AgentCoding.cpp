// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/protocol/AgentCoding.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace korvel::AgentCoding {

using nlohmann::json;

namespace {

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool isVector = false;
template <class T>
inline constexpr bool isVector<std::vector<T>> = true;

template <class T>
concept WireRecord = requires {
    WireTable<T>::fields;
};

template <class T>
concept WireEnum = std::is_enum_v<T> && requires {
    WireTable<T>::texts;
};

// ---- Encoding. nlohmann::json keeps object keys in a std::map, so they come out sorted.

// The JSON form of `value` in `out`; false when it has none (a non-finite number).
template <class T>
bool encode(const T& value, json& out) {
    if constexpr (std::is_same_v<T, double>) {
        if (!std::isfinite(value)) return false;
        out = value;
        return true;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, int> ||
                         std::is_same_v<T, std::int64_t> || std::is_same_v<T, bool>) {
        out = value;
        return true;
    } else if constexpr (WireEnum<T>) {
        out = std::string(wireText(value));
        return true;
    } else if constexpr (isVector<T>) {
        out = json::array();
        for (const auto& element : value) {
            json item;
            if (!encode(element, item)) return false;
            out.push_back(std::move(item));
        }
        return true;
    } else {
        static_assert(WireRecord<T>, "a record on the wire needs its WireTable");
        out = json::object();  // a record with every field absent is {}, not null
        return eachWireField<T>([&](const auto& field) {
            const auto& member = value.*field.member;
            json encoded;
            if constexpr (isOptional<std::remove_cvref_t<decltype(member)>>) {
                if (!member) return true;  // left out, never null
                if (!encode(*member, encoded)) return false;
            } else {
                if (!encode(member, encoded)) return false;
            }
            out[std::string(field.key)] = std::move(encoded);
            return true;
        });
    }
}

template <class Record>
std::optional<std::string> line(const Record& record) {
    json object;
    if (!encode(record, object)) return std::nullopt;
    // `replace` keeps a message with broken UTF-8 sendable instead of throwing.
    std::string text = object.dump(-1, ' ', false, json::error_handler_t::replace);
    text.push_back('\n');
    return text;
}

// ---- Decoding.

// The value under `key`; nullptr when the key is absent or null.
const json* member(const json& object, std::string_view key) {
    auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

template <class Integer>
bool decodeInteger(const json& value, Integer& out) {
    constexpr std::int64_t low = std::numeric_limits<Integer>::min();
    constexpr std::int64_t high = std::numeric_limits<Integer>::max();
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(high)) return false;
        out = static_cast<Integer>(number);
        return true;
    }
    if (!value.is_number_integer()) return false;
    auto number = value.get<std::int64_t>();
    if constexpr (!std::is_same_v<Integer, std::int64_t>) {
        if (number < low || number > high) return false;
    }
    out = static_cast<Integer>(number);
    return true;
}

// `value` read into `out`; false on a wrong JSON type, an integer that does not fit, a
// non-finite number, an unknown enumeration text or a required key missing or null.
template <class T>
bool decode(const json& value, T& out) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return false;
        out = value.get_ref<const std::string&>();
        return true;
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, std::int64_t>) {
        return decodeInteger(value, out);
    } else if constexpr (std::is_same_v<T, double>) {
        if (!value.is_number()) return false;
        out = value.get<double>();
        return std::isfinite(out);  // 1e400 parses as infinity, which no record may hold
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return false;
        out = value.get<bool>();
        return true;
    } else if constexpr (WireEnum<T>) {
        if (!value.is_string()) return false;
        auto parsed = wireValue<T>(value.get_ref<const std::string&>());
        if (!parsed) return false;
        out = *parsed;
        return true;
    } else if constexpr (isVector<T>) {
        if (!value.is_array()) return false;
        out.clear();
        out.reserve(value.size());
        for (const auto& element : value) {
            typename T::value_type item{};
            if (!decode(element, item)) return false;
            out.push_back(std::move(item));
        }
        return true;
    } else {
        static_assert(WireRecord<T>, "a record on the wire needs its WireTable");
        if (!value.is_object()) return false;
        return eachWireField<T>([&](const auto& field) {
            auto& target = out.*field.member;
            const json* found = member(value, field.key);
            using Member = std::remove_cvref_t<decltype(target)>;
            if constexpr (isOptional<Member>) {
                if (!found) return true;
                typename Member::value_type item{};
                if (!decode(*found, item)) return false;
                target = std::move(item);
                return true;
            } else {
                return found && decode(*found, target);
            }
        });
    }
}

template <class Record>
std::optional<Record> decodeLine(std::string_view line) {
    json document = json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return std::nullopt;
    Record record;
    if (!decode(document, record)) return std::nullopt;
    return record;
}

}  // namespace

std::optional<std::string> encodeLine(const AgentRequest& request) {
    return line(request);
}

std::optional<std::string> encodeLine(const AgentEvent& event) {
    return line(event);
}

template <>
std::optional<AgentRequest> decode<AgentRequest>(std::string_view line) {
    return decodeLine<AgentRequest>(line);
}

template <>
std::optional<AgentEvent> decode<AgentEvent>(std::string_view line) {
    return decodeLine<AgentEvent>(line);
}

}  // namespace korvel::AgentCoding
