// SPDX-License-Identifier: Apache-2.0
// IPv6 network parsing: never crashes, keeps the prefix within 0...128, prints back to the same
// value, and the network spans its network address to its last address.
#include "SubnetKit/addresses/IPv6Network.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto network = korvel::IPv6Network::parse(text);
    if (!network) return 0;
    if (network->prefix() < 0 || network->prefix() > 128) std::abort();
    if (korvel::IPv6Network::parse(network->description()) != network) std::abort();
    if (!network->contains(network->address()) || !network->contains(network->networkAddress()) ||
        !network->contains(network->lastAddress()) ||
        network->networkAddress() > network->lastAddress()) {
        std::abort();
    }
    if (network->normalized().networkAddress() != network->networkAddress()) std::abort();
    return 0;
}
