// SPDX-License-Identifier: Apache-2.0
// Trace targets typed or pasted by a user, or sent by a client.
#include "AgentKit/trace/TraceTarget.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto target = korvel::TraceTarget::validate(text);
    if (!target) return 0;
    if (target->empty() || target->front() == '-' || target->size() > text.size()) __builtin_trap();
    // Traceroute takes the target as one argument: it never holds white space or a slash.
    if (target->find_first_of(" \t\r\n/") != std::string::npos) __builtin_trap();
    return 0;
}
