// SPDX-License-Identifier: Apache-2.0
// Parsing `arp -a` output: never crashes; every record has an IPv4 address as written and a
// normalised hardware address that is not the broadcast address.
#include "AgentKit/arp/ARPTable.h"
#include "SubnetKit/addresses/IPv4.h"
#include "SubnetKit/addresses/MACAddress.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& record : korvel::ARPTable::parse(text)) {
        if (!korvel::IPv4::parse(record.ip)) std::abort();
        if (korvel::MACAddress::normalize(record.mac) != record.mac ||
            record.mac == "ff:ff:ff:ff:ff:ff") {
            std::abort();
        }
        if (record.interface &&
            (record.interface->empty() || record.interface->find(' ') != std::string::npos)) {
            std::abort();
        }
        if (text.find(record.ip) == std::string_view::npos) std::abort();
    }
    return 0;
}
