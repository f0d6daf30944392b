// SPDX-License-Identifier: Apache-2.0
#include "HistoryKit/records/ScanRecord.h"

#include "SubnetKit/addresses/MACAddress.h"

#include <algorithm>

namespace korvel {

// Builds scan records with hosts in ascending address order, and derives copies with MACs filled
// in by address while the source record stays unchanged.
ScanRecord ScanRecord::make(UUID id, InternetDate::Date date, std::string network,
                            std::int64_t probed, std::vector<ScanHost> hosts) {
    std::stable_sort(hosts.begin(), hosts.end(),
                     [](const ScanHost& a, const ScanHost& b) { return a.ip < b.ip; });
    return ScanRecord{id, date, std::move(network), probed, std::move(hosts)};
}

ScanRecord ScanRecord::withMACs(const std::unordered_map<std::uint32_t, std::string>& macs) const {
    ScanRecord copy = *this;
    for (ScanHost& host : copy.hosts) {
        auto found = macs.find(host.ip);
        if (found == macs.end()) continue;
        // Text that does not normalise leaves the host's earlier MAC in place, so a bad table
        // entry cannot erase a known one.
        if (auto mac = MACAddress::normalize(found->second)) host.mac = std::move(*mac);
    }
    return copy;
}

}  // namespace korvel
