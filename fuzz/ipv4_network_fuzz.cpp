// SPDX-License-Identifier: Apache-2.0
// Network parsing: never crashes, never yields a prefix outside 0...32, prints back to the same
// value, and the derived host range is consistent with containment.
#include "SubnetKit/addresses/IPv4Network.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto network = korvel::IPv4Network::parse(text);
    if (!network) return 0;
    if (network->prefix() < 0 || network->prefix() > 32) std::abort();
    if (korvel::IPv4Network::parse(network->description()) != network) std::abort();
    auto hosts = network->hosts();
    if (hosts.size() != network->usableHostCount()) std::abort();
    if (!network->contains(network->address()) || !network->contains(*hosts.begin()) ||
        !network->contains(network->lastHost()) || !network->contains(network->normalized())) {
        std::abort();
    }
    return 0;
}
