// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/InternetDate.h"
#include "HistoryKit/records/ScanHost.h"
#include "HistoryKit/records/UUID.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvel {

// One stored scan of a network. Its identity is `id`.
struct ScanRecord {
    UUID id;
    InternetDate::Date date;
    std::string network;  // as the user wrote it (192.168.1.0/24); it also names the file
    std::int64_t probed = 0;
    std::vector<ScanHost> hosts;  // decoded records keep the stored order

    // A record with its hosts sorted by address (stable).
    static ScanRecord make(UUID id, InternetDate::Date date, std::string network,
                           std::int64_t probed, std::vector<ScanHost> hosts);

    // A copy with the MAC of every host whose address is in `macs` and whose text there
    // normalises, replacing any earlier value.
    ScanRecord withMACs(const std::unordered_map<std::uint32_t, std::string>& macs) const;

    bool operator==(const ScanRecord&) const = default;
};

}  // namespace korvel
