// SPDX-License-Identifier: Apache-2.0
// Agent addresses typed by a user.
#include "AgentKit/protocol/AgentProtocol.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto address = korvel::AgentProtocol::parseAddress(text);
    if (!address) return 0;
    if (address->host.empty()) __builtin_trap();
    std::string shown = korvel::AgentProtocol::addressText(address->host, address->port);
    // A host with a colon is shown in brackets, which give back exactly the host and port.
    if (address->host.find(':') != std::string::npos &&
        korvel::AgentProtocol::parseAddress(shown) != address) {
        __builtin_trap();
    }
    return 0;
}
