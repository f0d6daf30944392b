// SPDX-License-Identifier: Apache-2.0
#include "cli/commands/probe/ScanOutput.h"

#include "SubnetKit/addresses/IPv4.h"
#include "cli/support/Output.h"

namespace korvel::cli::ScanOutput {

std::string Vendors::of(const std::optional<std::string>& mac) {
    if (!mac) return "";
    if (!table_) {
        table_ = MACVendors::load(std::string(MACVendors::kDefaultDirectory));
        if (table_->empty()) {
            printError(context_, "MAC vendors unknown: the IEEE registry (package ieee-data, " +
                                     std::string(MACVendors::kDefaultDirectory) +
                                     ") is not installed");
        }
    }
    return table_->describe(*mac);
}

bool hasRoundTripTime(const ScanHost& host) {
    return !host.arpOnly.value_or(false) && host.rtt > 0;
}

std::string hostLine(const ScanHost& host, Vendors& vendors) {
    bool onlyInTable = host.arpOnly.value_or(false);
    std::string line = padded(IPv4(host.ip).description(), 15) + "  ";
    line += padded(hasRoundTripTime(host) ? fixed(host.rtt, 3) + " ms" : "-", 10) + "  ";
    line += padded(shown(host.mac.value_or("-")), 17);
    auto vendor = vendors.of(host.mac);
    if (!vendor.empty()) line += "  " + shown(vendor);
    if (host.name) line += "  " + shown(*host.name);
    if (onlyInTable) line += "  (neighbour table only)";
    if (!host.ipv6.empty()) {
        line += "  IPv6";
        for (std::size_t i = 0; i < host.ipv6.size(); ++i) {
            line += (i == 0 ? " " : ", ") + shown(host.ipv6[i]);
        }
    }
    return line;
}

nlohmann::json hostJSON(const ScanHost& host, Vendors& vendors) {
    nlohmann::json object{{"type", "host"}, {"ip", IPv4(host.ip).description()}};
    if (hasRoundTripTime(host)) object["rtt"] = host.rtt;
    if (host.mac) {
        object["mac"] = *host.mac;
        if (auto vendor = vendors.of(host.mac); !vendor.empty()) object["vendor"] = vendor;
    }
    if (host.name) object["name"] = *host.name;
    if (host.arpOnly) object["arpOnly"] = *host.arpOnly;
    if (!host.ipv6.empty()) object["ipv6"] = host.ipv6;
    return object;
}

std::string dateText(InternetDate::Date date) {
    return InternetDate::format(date).value_or("?");
}

nlohmann::json scanJSON(const ScanRecord& record) {
    return {{"type", "scan"},
            {"id", record.id.description()},
            {"date", dateText(record.date)},
            {"network", record.network},
            {"probed", record.probed},
            {"hosts", record.hosts.size()}};
}

std::string scanLine(const ScanRecord& record) {
    return record.id.description() + "  " + dateText(record.date) + "  " + shown(record.network) +
           "  " + std::to_string(record.hosts.size()) + " hosts of " +
           std::to_string(record.probed) + " probed";
}

}  // namespace korvel::cli::ScanOutput
