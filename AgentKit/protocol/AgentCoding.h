// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"

#include <optional>
#include <string>
#include <string_view>

// The JSON form of the wire records, shared by the agent and its clients. Every message is the
// compact JSON text of one record followed by one line feed.
namespace korvel::AgentCoding {

// The JSON text of `request` or `event` plus "\n": keys of every object in ascending order,
// optional fields without a value left out (never written as null). Nothing when the record
// cannot be encoded, which is the case for a non-finite rtt. Text that is not valid UTF-8 is
// written with U+FFFD in place of the bad bytes.
std::optional<std::string> encodeLine(const AgentRequest& request);
std::optional<std::string> encodeLine(const AgentEvent& event);

// The record in the bytes of one line, or nothing when the JSON is malformed, a required key is
// missing or null, a value has the wrong JSON type (integers must be JSON integers that fit),
// or a text names no case of its enumeration. Keys may come in any order, unknown keys are
// ignored, and null counts as absent for optional keys.
template <class Record>
std::optional<Record> decode(std::string_view line);
template <>
std::optional<AgentRequest> decode<AgentRequest>(std::string_view line);
template <>
std::optional<AgentEvent> decode<AgentEvent>(std::string_view line);

}  // namespace korvel::AgentCoding
