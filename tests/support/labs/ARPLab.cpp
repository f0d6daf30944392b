// SPDX-License-Identifier: Apache-2.0
#include "support/labs/ARPLab.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace korvel::test {
namespace ARPLabPlan {
namespace {

// Computes the address plan of a lab LAN, builds the LAN from it and derives the ARP records to
// expect there. answering() is the common source: expectedEntries() filters it by network, and the
// ARPLab constructor deals its addresses out to the hosts, so a change to it reaches both sides.
IPv4 base() {
    return *IPv4::parse("198.18.16.0");
}

std::string text(IPv4 address) {
    return address.description();
}

}  // namespace

std::string hostMAC(int host) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "02:4b:00:00:01:%02x", host);
    return buffer;
}

IPv4 hostAddress(int host) {
    return IPv4(base().rawValue + 10 + static_cast<std::uint32_t>(host));
}

std::vector<Answering> answering() {
    std::vector<Answering> all;
    for (int k = 1; k <= hostCount; ++k) all.push_back({hostAddress(k), hostMAC(k), k});
    for (int i = 0; i < extraAddresses; ++i) {
        // Deals the extras out in turn: i = 0 goes to host 1, i = 23 to host 24 and i = 24 to host
        // 1 again.
        int host = i % hostCount + 1;
        all.push_back(
            {IPv4(base().rawValue + 40 + 13 * static_cast<std::uint32_t>(i)), hostMAC(host), host});
    }
    std::sort(all.begin(), all.end(),
              [](const auto& a, const auto& b) { return a.address < b.address; });
    return all;
}

std::vector<ARPRecord> expectedEntries(const IPv4Network& network) {
    // The address is kept beside its record because the record holds it as text, and text order
    // would put .100 before .20.
    std::vector<std::pair<IPv4, ARPRecord>> records;
    for (const auto& entry : answering()) {
        if (network.contains(entry.address)) {
            records.push_back({entry.address,
                               {text(entry.address), entry.mac, SwitchedLAN::interfaceName, true}});
        }
    }
    IPv4 silent = *IPv4::parse(staticV4);
    if (network.contains(silent)) {
        records.push_back({silent, {staticV4, staticMAC, SwitchedLAN::interfaceName, false}});
    }
    std::sort(records.begin(), records.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ARPRecord> sorted;
    for (auto& [address, record] : records) sorted.push_back(std::move(record));
    return sorted;
}

}  // namespace ARPLabPlan

ARPLab::ARPLab() {
    agent = lan.addHost("agent", ARPLabPlan::agentMAC, {"198.18.16.1/20", "198.18.32.1/24"});
    std::vector<std::vector<std::string>> extras(ARPLabPlan::hostCount);
    for (const auto& entry : ARPLabPlan::answering()) {
        extras[static_cast<std::size_t>(entry.host - 1)].push_back(entry.address.description() +
                                                                   "/32");
    }
    for (int k = 1; k <= ARPLabPlan::hostCount; ++k) {
        // The primary address first, with the /20's route; the others as /32.
        auto& addresses = extras[static_cast<std::size_t>(k - 1)];
        std::string primary = ARPLabPlan::hostAddress(k).description();
        // answering() lists the primary address too, so it is already here as a /32. It is taken
        // out first so that the interface doesn't get it twice.
        std::erase(addresses, primary + "/32");
        addresses.insert(addresses.begin(), primary + "/20");
        char role[16];
        std::snprintf(role, sizeof role, "h%02d", k);
        hosts.push_back(lan.addHost(role, ARPLabPlan::hostMAC(k), addresses));
    }
    outside = lan.addHost("out", "02:4b:00:00:02:01", {"198.18.32.2/24"});
    // No host owns this address, so the entry has to be written by hand; as a permanent one it
    // stays without ever being confirmed.
    lab.ip(agent, {"neigh", "add", ARPLabPlan::staticV4, "lladdr", ARPLabPlan::staticMAC, "dev",
                   SwitchedLAN::interfaceName, "nud", "permanent"});
}

void ARPLab::pingOutsideAddresses() {
    for (const char* address : {ARPLabPlan::outsideV4, ARPLabPlan::outside24V4}) {
        // The agent's kernel must resolve an address before it can ping it, and that fills the
        // table. A ping without a reply throws, as the entry could then be missing.
        auto result = lab.exec(agent, {"ping", "-c", "1", "-W", "5", address});
        if (result.exitCode != 0)
            throw std::runtime_error("ping " + std::string(address) + ": " + result.output);
    }
}

}  // namespace korvel::test
