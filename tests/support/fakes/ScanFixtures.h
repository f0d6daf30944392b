// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/ScanRecord.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Short spellings of scans for the history tests.
namespace korvel::test {

// The 32-bit value of a dotted address (the test's own texts are always valid).
std::uint32_t ip(const std::string& dotted);

// A host with an optional MAC and name.
ScanHost host(const std::string& dotted, std::optional<std::string> mac = std::nullopt,
              std::optional<std::string> name = std::nullopt);

// A date `seconds` after 2024-05-01T00:00:00Z.
InternetDate::Date day(std::int64_t seconds);

// A scan with a fresh id, hosts in the given order.
ScanRecord scan(std::vector<ScanHost> hosts, InternetDate::Date date = day(0),
                std::string network = "192.168.1.0/24");

}  // namespace korvel::test
