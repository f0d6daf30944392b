// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/interfaces/OwnHardwareAddresses.h"

#include "SubnetKit/addresses/MACAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <netinet/in.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>

namespace korvel::OwnHardwareAddresses {

// Pairs each IPv4 address of this machine with the hardware address of its interface. The first
// pass collects hardware addresses by interface name and the second looks them up for the IPv4
// entries, so the result doesn't depend on which kind of entry the list has first.
std::vector<OwnHardwareAddress> read(const ifaddrs* list) {
    // The link entries (AF_PACKET) carry the hardware address, the address entries the IPv4
    // address; both name the interface.
    std::map<std::string, std::string> macs;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name || entry->ifa_addr->sa_family != AF_PACKET) {
            continue;
        }
        sockaddr_ll link;
        std::memcpy(&link, entry->ifa_addr, sizeof link);
        // Other link types have addresses of other lengths, or none, as tunnels do; their
        // interfaces stay out of the map.
        if (link.sll_halen != 6) continue;
        std::array<std::uint8_t, 6> bytes;
        std::memcpy(bytes.data(), link.sll_addr, bytes.size());
        if (auto mac = MACAddress::normalize(MACAddress::format(bytes))) {
            // emplace keeps the first address if a name comes up again.
            macs.emplace(entry->ifa_name, std::move(*mac));
        }
    }
    std::vector<OwnHardwareAddress> result;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || !entry->ifa_name || entry->ifa_addr->sa_family != AF_INET) {
            continue;
        }
        auto mac = macs.find(entry->ifa_name);
        // Without a hardware address there is nothing to pair, so the IPv4 address is left out.
        if (mac == macs.end()) continue;
        sockaddr_in in;
        std::memcpy(&in, entry->ifa_addr, sizeof in);
        // The MAC is copied, not moved, as an interface with several IPv4 addresses gives one
        // result for each.
        result.push_back({IPv4(ntohl(in.sin_addr.s_addr)), mac->second, entry->ifa_name});
    }
    return result;
}

std::vector<OwnHardwareAddress> read() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);
    return read(list.get());
}

}  // namespace korvel::OwnHardwareAddresses
