// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/ScanRecord.h"
#include "HistoryKit/vendors/MACVendors.h"
#include "cli/support/Context.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

// How the lan and history commands show scans and their hosts, with the vendor of each MAC.
namespace korvel::cli::ScanOutput {

// The vendor registry of ieee-data, read on first use; says once on stderr when it is missing.
class Vendors {
  public:
    explicit Vendors(const Context& context) : context_(context) {}
    // The organisation, "lokal verwaltet (zufällig)" for a locally administered address, or "".
    std::string of(const std::optional<std::string>& mac);

  private:
    const Context& context_;
    std::optional<MACVendors> table_;
};

// Whether the host carries a round-trip time: it answered, and not in a scan made through an
// agent, whose report has no times (they are stored as 0).
bool hasRoundTripTime(const ScanHost& host);

// "198.18.16.11    0.412 ms  00:00:0c:12:34:56  Cisco Systems, Inc  name", with "-" for what
// is unknown, "(neighbour table only)" for hosts that did not answer, and the IPv6 addresses
// last ("IPv6 2001:db8::11, fe80::1").
std::string hostLine(const ScanHost& host, Vendors& vendors);
// {"type":"host","ip","rtt","mac","vendor","name","arpOnly","ipv6"}, absent fields (and a time that
// was not measured) left out.
nlohmann::json hostJSON(const ScanHost& host, Vendors& vendors);

// {"type":"scan","id","date","network","probed","hosts"}.
nlohmann::json scanJSON(const ScanRecord& record);
// "<id>  <date>  <network>  <n> hosts of <probed> probed".
std::string scanLine(const ScanRecord& record);

std::string dateText(InternetDate::Date date);

}  // namespace korvel::cli::ScanOutput
