// SPDX-License-Identifier: Apache-2.0
// Feeds arbitrary lines to the traceroute parser and checks the promises its callers rely on.
#include "AgentKit/trace/TracerouteParser.h"
#include "Common/text/UnicodeText.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool isValidUtf8(const std::string& text) {
    return korvel::UnicodeText::isValid(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvel::TracerouteParser;
    std::string_view line(reinterpret_cast<const char*>(data), size);
    Line result = parse(line);
    if (auto* target = std::get_if<Target>(&result)) {
        require(isValidUtf8(target->host) && isValidUtf8(target->address));
        require(!target->host.empty());
    } else if (auto* hop = std::get_if<korvel::TraceHop>(&result)) {
        require(hop->ttl >= 1 && hop->ttl <= 255);
        require(!hop->probes.empty());
        for (const auto& probe : hop->probes) {
            if (probe.rtt) require(std::isfinite(*probe.rtt));
            if (probe.address) require(isValidUtf8(*probe.address));
            if (probe.flag) require(isValidUtf8(*probe.flag) && probe.flag->front() == '!');
        }
    } else {
        // Other text is the trimmed line: parsing it again gives the same result.
        const auto& other = std::get<Other>(result);
        require(isValidUtf8(other.text));
        require(parse(other.text) == result);
    }
    return 0;
}
