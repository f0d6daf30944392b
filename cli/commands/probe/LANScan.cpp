// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/probe/LANScan.h"

#include "AgentKit/watch/LANScanRecord.h"

#include "SubnetKit/addresses/MACAddress.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>

namespace korvel::cli::LANScan {
namespace {

// Adds the MAC of `address` when it lies inside the network and the MAC is valid; the first
// valid entry of an address wins.
void addMAC(std::map<std::uint32_t, std::string>& macs, const IPv4Network& network, IPv4 address,
            const std::string& text) {
    if (!network.contains(address)) return;
    auto mac = MACAddress::normalize(text);
    if (mac) macs.try_emplace(address.rawValue, std::move(*mac));
}

// The table's MAC of each address inside the network, from an agent's records.
std::map<std::uint32_t, std::string> tableMACs(const IPv4Network& network,
                                               const std::vector<ARPRecord>& table) {
    std::map<std::uint32_t, std::string> macs;
    for (const ARPRecord& entry : table) {
        if (auto address = IPv4::parse(entry.ip)) addMAC(macs, network, *address, entry.mac);
    }
    return macs;
}

}  // namespace

ScanRecord record(const IPv4Network& network, const LANSurvey::Result& survey,
                  const std::vector<OwnHardwareAddress>& own) {
    return LANScanRecord::fromSurvey(network, survey, own);
}

ScanRecord recordFromAgent(const IPv4Network& network, const std::vector<ARPRecord>& entries) {
    std::map<std::uint32_t, double> answered;
    for (const ARPRecord& entry : entries) {
        auto address = IPv4::parse(entry.ip);
        if (address && network.contains(*address) && entry.responds.value_or(false)) {
            answered.try_emplace(address->rawValue, 0.0);
        }
    }
    return LANScanRecord::assemble(network, answered, tableMACs(network, entries));
}

std::vector<LANScanRecord::IPv6Sighting> sightingsFromAgent(const std::vector<ARPRecord>& entries) {
    std::vector<LANScanRecord::IPv6Sighting> seen;
    for (const ARPRecord& entry : entries) {
        if (auto address = IPv6::parse(entry.ip)) seen.emplace_back(*address, entry.mac);
    }
    return seen;
}

}  // namespace korvel::cli::LANScan
