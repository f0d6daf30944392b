// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/watch/LANScanRecord.h"
#include "HistoryKit/records/ScanRecord.h"
#include "ProbeKit/interfaces/OwnHardwareAddresses.h"
#include "ProbeKit/survey/IPv6Neighbour.h"
#include "ProbeKit/survey/IPv6Survey.h"
#include "ProbeKit/survey/LANSurvey.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "platform/runtime/Runtime.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

// Turning what a LAN scan saw into a stored scan: the hosts that answered the sweep with their
// round-trip times, completed by the neighbour table.
namespace korvel::cli::LANScan {

// The scan of `network` from this machine's survey of it (stored under the network's normalised
// text, so that 192.0.2.7/24 and 192.0.2.0/24 share one history). Every answering host is kept
// with its round-trip time; a neighbour entry inside the network whose address did not answer
// becomes a host marked arpOnly (round-trip time 0). MACs come from the neighbour entries: the
// first valid one per address. Hosts are sorted by address, each address once. `own` (this
// machine's addresses, which the table never holds) gives the MAC of an own address that
// answered.
ScanRecord record(const IPv4Network& network, const LANSurvey::Result& survey,
                  const std::vector<OwnHardwareAddress>& own = {});

// The same from an agent's arp report, which carries no round-trip times: answering entries
// (responds true) get 0, the others are arpOnly.
ScanRecord recordFromAgent(const IPv4Network& network, const std::vector<ARPRecord>& entries);

// The sightings of an agent's neighbours report (outside text: entries whose address is no
// IPv6 address are left out).
std::vector<LANScanRecord::IPv6Sighting> sightingsFromAgent(const std::vector<ARPRecord>& entries);

}  // namespace korvel::cli::LANScan
