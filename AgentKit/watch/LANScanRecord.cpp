// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/LANScanRecord.h"

#include "SubnetKit/addresses/MACAddress.h"

#include <algorithm>
#include <chrono>
#include <set>

namespace korvel::LANScanRecord {

ScanRecord assemble(const IPv4Network& network, const std::map<std::uint32_t, double>& answered,
                    const std::map<std::uint32_t, std::string>& macs) {
    std::vector<ScanHost> hosts;
    for (const auto& [ip, rtt] : answered) {
        ScanHost host{.ip = ip, .rtt = rtt};
        if (auto found = macs.find(ip); found != macs.end()) host.mac = found->second;
        hosts.push_back(std::move(host));
    }
    for (const auto& [ip, mac] : macs) {
        if (answered.contains(ip)) continue;
        hosts.push_back(ScanHost{.ip = ip, .rtt = 0, .mac = mac, .arpOnly = true});
    }
    auto normalized = network.normalized();
    // Whole seconds, as the history stores it, so that the record equals its stored form.
    InternetDate::Date date = std::chrono::floor<std::chrono::seconds>(InternetDate::now());
    return ScanRecord::make(UUID::random(), date, normalized.description(),
                            static_cast<std::int64_t>(normalized.usableHostCount()),
                            std::move(hosts));
}

ScanRecord fromSurvey(const IPv4Network& network, const LANSurvey::Result& survey,
                      const std::vector<OwnHardwareAddress>& own) {
    std::map<std::uint32_t, double> answered;
    for (const PingSweep::Host& host : survey.answering) {
        if (network.contains(host.address)) answered.try_emplace(host.address.rawValue, host.rtt);
    }
    std::map<std::uint32_t, std::string> macs;
    for (const LANNeighbour& neighbour : survey.neighbours) {
        if (!network.contains(neighbour.address)) continue;
        // The first valid entry of an address wins.
        if (auto mac = MACAddress::normalize(neighbour.mac)) {
            macs.try_emplace(neighbour.address.rawValue, std::move(*mac));
        }
    }
    for (const OwnHardwareAddress& address : own) {
        if (answered.contains(address.address.rawValue)) {
            macs.try_emplace(address.address.rawValue, address.mac);
        }
    }
    return assemble(network, answered, macs);
}

std::vector<IPv6Sighting> sightings(const std::vector<IPv6Neighbour>& neighbours) {
    std::vector<IPv6Sighting> seen;
    for (const IPv6Neighbour& neighbour : neighbours)
        seen.emplace_back(neighbour.address, neighbour.mac);
    return seen;
}

void addIPv6(ScanRecord& record, const std::vector<IPv6Sighting>& sightings) {
    std::map<std::string, std::set<IPv6>> byMAC;
    for (const auto& [address, mac] : sightings) {
        if (auto normalized = MACAddress::normalize(mac)) byMAC[*normalized].insert(address);
    }
    for (ScanHost& host : record.hosts) {
        host.ipv6.clear();
        if (!host.mac) continue;
        auto found = byMAC.find(*host.mac);
        if (found == byMAC.end()) continue;
        for (const IPv6& address : found->second) host.ipv6.push_back(address.description());
    }
}

std::vector<IPv6Survey::Link> linksOf(const IPv4Network& network,
                                      const std::vector<LocalInterface>& interfaces,
                                      const std::vector<IPv6Survey::Link>& links) {
    std::vector<IPv6Survey::Link> chosen;
    for (const IPv6Survey::Link& link : links) {
        bool carries = std::any_of(interfaces.begin(), interfaces.end(), [&](const auto& local) {
            auto own = local.network.normalized();
            return local.name == link.interface &&
                   (own.contains(network.normalized()) || network.normalized().contains(own));
        });
        if (carries) chosen.push_back(link);
    }
    return chosen;
}

}  // namespace korvel::LANScanRecord
