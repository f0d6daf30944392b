// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "HistoryKit/records/ScanRecord.h"
#include "ProbeKit/interfaces/LocalNetwork.h"
#include "ProbeKit/interfaces/OwnHardwareAddresses.h"
#include "ProbeKit/survey/IPv6Neighbour.h"
#include "ProbeKit/survey/IPv6Survey.h"
#include "ProbeKit/survey/LANSurvey.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "SubnetKit/addresses/IPv6.h"
#include "platform/runtime/Runtime.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Turning what a LAN survey saw into a stored scan, shared by `korvel lan` and the agent's watch.
namespace korvel::LANScanRecord {

// A scan of `network` dated now (whole seconds, as the history stores it), under the network's
// normalised text: every answering address with its round-trip time and its MAC when `macs`
// has one, then every other address of `macs` as a host marked arpOnly (round-trip time 0).
// Hosts are sorted by address.
ScanRecord assemble(const IPv4Network& network, const std::map<std::uint32_t, double>& answered,
                    const std::map<std::uint32_t, std::string>& macs);

// The scan of `network` from this machine's survey of it. Every answering host inside the
// network is kept with its round-trip time; a neighbour entry inside the network whose address
// did not answer becomes a host marked arpOnly. MACs come from the neighbour entries: the first
// valid one per address. `own` (this machine's addresses, which the table never holds) gives the
// MAC of an own address that answered.
ScanRecord fromSurvey(const IPv4Network& network, const LANSurvey::Result& survey,
                      const std::vector<OwnHardwareAddress>& own);

// An IPv6 address and the MAC it was seen with, in any spelling MACAddress::normalize reads.
using IPv6Sighting = std::pair<IPv6, std::string>;

// The sightings of an IPv6 survey.
std::vector<IPv6Sighting> sightings(const std::vector<IPv6Neighbour>& neighbours);

// Gives every host with a MAC the IPv6 addresses seen with that MAC, ascending and each once
// (replacing any it had); a sighting whose MAC no host has, or that is no MAC, is left out.
// The IPv4 and IPv6 tables of one machine know a device by the same hardware address, which is
// the only thing that ties its addresses of the two families together.
void addIPv6(ScanRecord& record, const std::vector<IPv6Sighting>& sightings);

// The IPv6 links of this machine's interfaces whose IPv4 network overlaps `network`: the links
// on which the network's devices are neighbours. None for a network no interface is on.
std::vector<IPv6Survey::Link> linksOf(const IPv4Network& network,
                                      const std::vector<LocalInterface>& interfaces,
                                      const std::vector<IPv6Survey::Link>& links);

using Lookup = std::function<std::optional<std::string>(std::uint32_t ip)>;

// Sets the name of each host for which `lookup` finds one, asking up to `parallel` at once on
// the runtime's lookup pool (reverse lookups wait on the resolver, one at a time would take
// minutes on a /20). `lookup` is copied before the first suspension.
asio::awaitable<void> addNames(platform::Runtime& runtime, ScanRecord& record, const Lookup& lookup,
                               int parallel);

}  // namespace korvel::LANScanRecord
