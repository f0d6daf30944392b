// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <tuple>

// The building blocks of the protocol's tables (AgentRecords.h): each record lists its JSON
// fields once, each enumeration its texts once, and the coding reads both tables in either
// direction.
namespace korvel {

// One field of `Record` on the wire: its key and the member that holds it. A member of type
// std::optional is an optional key (left out when empty, null read as absent); any other member
// is a required key.
template <class Record, class Member>
struct WireField {
    std::string_view key;
    Member Record::*member;
};

template <class Record, class Member>
constexpr WireField<Record, Member> wireField(std::string_view key, Member Record::*member) {
    return {key, member};
}

// One case of an enumeration and its text on the wire.
template <class Enum>
struct WireText {
    Enum value;
    std::string_view text;
};

// Specialised once per record (`static constexpr auto fields = std::tuple{wireField(...), ...}`)
// and once per enumeration (`static constexpr WireText<E> texts[] = {...}`), next to the type.
template <class T>
struct WireTable;

// The text of `value` in its enumeration's table. Every case has a row; a case without one is a
// broken table, not outside input.
template <class Enum>
constexpr std::string_view wireText(Enum value) {
    for (const auto& row : WireTable<Enum>::texts) {
        if (row.value == value) return row.text;
    }
    return {};
}

// The case whose text is `text` exactly, or nothing.
template <class Enum>
constexpr std::optional<Enum> wireValue(std::string_view text) {
    for (const auto& row : WireTable<Enum>::texts) {
        if (row.text == text) return row.value;
    }
    return std::nullopt;
}

// Calls `visit(field)` for every field of `Record`, in table order; stops at the first false.
template <class Record, class Visit>
constexpr bool eachWireField(Visit&& visit) {
    return std::apply([&](const auto&... field) { return (visit(field) && ...); },
                      WireTable<Record>::fields);
}

}  // namespace korvel
