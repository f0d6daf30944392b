// SPDX-License-Identifier: Apache-2.0
#include "support/fakes/ScanFixtures.h"

#include "SubnetKit/addresses/IPv4.h"

#include <stdexcept>

namespace korvel::test {

// Builds scan records and their parts from short arguments: host() converts dotted text through
// ip(), which throws on text that doesn't parse, and scan() joins hosts, a date and a network
// under a random id.
std::uint32_t ip(const std::string& dotted) {
    auto address = IPv4::parse(dotted);
    if (!address) throw std::invalid_argument("not an address: " + dotted);
    return address->rawValue;
}

ScanHost host(const std::string& dotted, std::optional<std::string> mac,
              std::optional<std::string> name) {
    return ScanHost{ip(dotted), 1.5, std::move(name), std::move(mac), std::nullopt};
}

InternetDate::Date day(std::int64_t seconds) {
    // day(86400) is 2024-05-02T00:00:00Z; negative seconds give earlier dates.
    return *InternetDate::parse("2024-05-01T00:00:00Z") + std::chrono::seconds(seconds);
}

ScanRecord scan(std::vector<ScanHost> hosts, InternetDate::Date date, std::string network) {
    return ScanRecord{UUID::random(), date, std::move(network), 254, std::move(hosts)};
}

}  // namespace korvel::test
