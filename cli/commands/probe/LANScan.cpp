// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/probe/LANScan.h"

#include "AgentKit/watch/LANScanRecord.h"

#include "SubnetKit/addresses/MACAddress.h"

#include "platform/runtime/Blocking.h"

#include <asio/post.hpp>

#include <algorithm>
#include <chrono>
#include <future>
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

}  // namespace korvel::cli::LANScan
