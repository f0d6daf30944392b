// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"
#include "ProbeKit/interfaces/LocalNetwork.h"
#include "ProbeKit/survey/IPv6Neighbour.h"
#include "SubnetKit/addresses/IPv6.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"

#include <asio/awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

// Who is on the IPv6 links of the LAN. An echo request to all nodes (ff02::1) goes out on each
// link from each of this machine's own addresses there. Devices answer a link-local source from
// their link-local address and a global source from a global one, and before they can answer
// they resolve our address, which puts theirs into our neighbour table; so only the requests
// from global sources teach the table the addresses a user wants. After a short wait the table
// is read. The survey fills the neighbour table of the calling thread's network namespace.
namespace korvel::IPv6Survey {

// How long the answers are awaited after the requests left (seconds).
inline constexpr double replyWait = 1.0;

// One link to survey: its interface and this machine's addresses on it, link-local ones first.
struct Link {
    std::string interface;
    unsigned index = 0;
    std::vector<IPv6> sources;

    bool operator==(const Link&) const = default;
};

// Why a named interface cannot be surveyed.
enum class InterfaceError {
    unknown,  // no interface of that name
    noIPv6,   // down, loopback, or without a link-local IPv6 address
};

// The links from the interface addresses `addresses` (as LocalNetwork lists them): every
// interface with a link-local address, in the order of their first address, or only the one
// named `interface`. `exists` tells whether a name the list lacks names an interface at all.
Expected<std::vector<Link>, InterfaceError> selectLinks(const std::vector<LocalIPv6>& addresses,
                                                        const std::optional<std::string>& interface,
                                                        bool (*exists)(const std::string& name));

// The same for this machine's interfaces as they are now.
Expected<std::vector<Link>, InterfaceError> links(const std::optional<std::string>& interface);

// An address that answered, and the interface it answered on.
using Answer = std::pair<IPv6, std::string>;

// The survey's result from a table read: the entries on the surveyed links, each marked with
// whether it answered; without the link-local entries of a device (same hardware address on the
// same interface) that is also listed with another address; grouped by link in the order of
// `surveyed`, ascending by address within a link.
std::vector<IPv6Neighbour> neighbours(std::vector<IPv6Neighbour> table,
                                      const std::vector<Link>& surveyed,
                                      const std::set<Answer>& answered);

// Sends the requests on `surveyed`, waits `wait` seconds, reads the table (on the runtime's
// worker pool) and returns neighbours(). Requests that the system refuses (no ICMP socket, an
// address it will not send from) are left out; with none at all the table is still read.
// Nothing when `task` was cancelled. The arguments are the caller's named objects.
asio::awaitable<std::optional<std::vector<IPv6Neighbour>>> survey(platform::Runtime& runtime,
                                                                  const std::vector<Link>& surveyed,
                                                                  const platform::TaskHandle& task,
                                                                  const double& wait);

}  // namespace korvel::IPv6Survey
