// SPDX-License-Identifier: Apache-2.0
// The network of an arp request: never crashes; what it accepts was written as address/prefix
// without a line break, comes back with the host bits cleared and holds at most 4096 hosts.
#include "AgentKit/arp/ARPRun.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto checked = korvel::ARPRun::checkNetwork(text);
    if (!checked) return 0;
    const auto* network = &*checked;
    if (text.find('/') == std::string::npos || text.find('\n') != std::string::npos) std::abort();
    if (network->normalized() != *network) std::abort();
    if (network->usableHostCount() > korvel::ARPRun::maxHosts || network->prefix() < 20)
        std::abort();
    return 0;
}
