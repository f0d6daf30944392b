// SPDX-License-Identifier: Apache-2.0
// Bytes from a peer: framing into lines, then decoding each line as a request and as an event.
// A decoded record must encode again and decode to itself.
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "AgentKit/protocol/LineBuffer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace {

template <class Record>
void checkRoundTrip(std::string_view line) {
    auto record = korvel::AgentCoding::decode<Record>(line);
    if (!record) return;
    auto encoded = korvel::AgentCoding::encodeLine(*record);
    if (!encoded || encoded->back() != '\n' || encoded->find('\n') != encoded->size() - 1) {
        __builtin_trap();
    }
    if (korvel::AgentCoding::decode<Record>(*encoded) != record) __builtin_trap();
}

std::vector<std::string> feed(korvel::LineBuffer& buffer, std::string_view data,
                              std::size_t chunk) {
    std::vector<std::string> lines;
    for (std::size_t offset = 0; offset < data.size(); offset += chunk) {
        for (auto& line : buffer.append(data.substr(offset, chunk))) {
            if (line.empty() || line.find('\n') != std::string::npos) __builtin_trap();
            lines.push_back(std::move(line));
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size and, with its top bit, a small limit so that the
    // overflow path is reached by short inputs.
    std::size_t chunk = 1 + data[0] % 64;
    std::size_t limit = (data[0] & 0x80) ? 64 : korvel::AgentProtocol::maxLineLength;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    korvel::LineBuffer chunked(limit);
    auto lines = feed(chunked, bytes, chunk);
    korvel::LineBuffer whole(limit);
    auto sameLines = feed(whole, bytes, bytes.size() + 1);
    if (!chunked.overflowed() && !whole.overflowed() && lines != sameLines) __builtin_trap();
    if (chunked.buffer().size() > limit) __builtin_trap();

    for (const auto& line : lines) {
        checkRoundTrip<korvel::AgentRequest>(line);
        checkRoundTrip<korvel::AgentEvent>(line);
    }
    return 0;
}
