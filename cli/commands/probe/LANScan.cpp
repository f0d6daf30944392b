// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/probe/LANScan.h"

#include "SubnetKit/addresses/MACAddress.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <thread>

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

}  // namespace

ScanRecord record(const IPv4Network& network, const LANSurvey::Result& survey,
                  const std::vector<OwnHardwareAddress>& own) {
    std::map<std::uint32_t, double> answered;
    for (const PingSweep::Host& host : survey.answering) {
        if (network.contains(host.address)) answered.try_emplace(host.address.rawValue, host.rtt);
    }
    std::map<std::uint32_t, std::string> macs;
    for (const LANNeighbour& neighbour : survey.neighbours) {
        addMAC(macs, network, neighbour.address, neighbour.mac);
    }
    for (const OwnHardwareAddress& address : own) {
        if (answered.contains(address.address.rawValue)) {
            macs.try_emplace(address.address.rawValue, address.mac);
        }
    }
    return assemble(network, answered, macs);
}

ScanRecord recordFromAgent(const IPv4Network& network, const std::vector<ARPRecord>& entries) {
    std::map<std::uint32_t, double> answered;
    for (const ARPRecord& entry : entries) {
        auto address = IPv4::parse(entry.ip);
        if (address && network.contains(*address) && entry.responds.value_or(false)) {
            answered.try_emplace(address->rawValue, 0.0);
        }
    }
    return assemble(network, answered, tableMACs(network, entries));
}

void addNames(ScanRecord& record,
              const std::function<std::optional<std::string>(std::uint32_t ip)>& lookup,
              int parallel) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < record.hosts.size(); i = next++) {
            // Each host is written by the one thread that took its index.
            if (auto name = lookup(record.hosts[i].ip)) record.hosts[i].name = std::move(*name);
        }
    };
    std::vector<std::jthread> threads;
    auto count = std::min<std::size_t>(std::max(parallel, 1), record.hosts.size());
    for (std::size_t i = 1; i < count; ++i) threads.emplace_back(work);
    work();
}

}  // namespace korvel::cli::LANScan
