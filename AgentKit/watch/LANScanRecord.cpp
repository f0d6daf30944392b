// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/watch/LANScanRecord.h"

#include "SubnetKit/addresses/MACAddress.h"
#include "platform/runtime/Blocking.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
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

asio::awaitable<void> addNames(platform::Runtime& runtime, ScanRecord& record, const Lookup& lookup,
                               int parallel) {
    // Each lookup is one job of the runtime's lookup pool, whose threads bound how many run side
    // by side (at most `parallel` are handed over at a time); the command's own thread only
    // waits, on the worker pool. The jobs own what they use: a command that is interrupted
    // leaves them running out on their own, and they must not touch the record then.
    struct Shared {
        Lookup lookup;
        std::vector<std::uint32_t> addresses;
    };
    auto shared = std::make_shared<Shared>();
    shared->lookup = lookup;
    for (const ScanHost& host : record.hosts) shared->addresses.push_back(host.ip);
    auto batch = static_cast<std::size_t>(std::max(parallel, 1));
    for (std::size_t start = 0; start < shared->addresses.size(); start += batch) {
        auto end = std::min(start + batch, shared->addresses.size());
        std::vector<std::future<std::optional<std::string>>> names;
        for (std::size_t i = start; i < end; ++i) {
            std::packaged_task<std::optional<std::string>()> job(
                [shared, i] { return shared->lookup(shared->addresses[i]); });
            names.push_back(job.get_future());
            asio::post(runtime.lookups(), std::move(job));
        }
        // A pointer into this frame, not an owning capture: GCC 12 may destroy a temporary
        // lambda of a co_await expression twice.
        auto* waiting = &names;
        co_await platform::runBlocking(runtime.workers(), [waiting] {
            for (auto& name : *waiting) name.wait();
            return true;
        });
        for (std::size_t i = start; i < end; ++i) {
            if (auto name = names[i - start].get()) record.hosts[i].name = std::move(*name);
        }
    }
}

}  // namespace korvel::LANScanRecord
