// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"
#include "SubnetKit/addresses/IPv4Network.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// Variable-length subnetting: every named request gets the smallest block that holds its hosts,
// blocks are placed largest first from the network's start, the rest is reported as free blocks.
namespace korvel::VLSM {

struct Request {
    std::string name;
    std::int64_t hosts = 0;  // usable host addresses needed

    bool operator==(const Request&) const = default;
};

struct Allocation {
    Request request;
    IPv4Network network;  // normalised

    bool operator==(const Allocation&) const = default;
};

struct Result {
    std::vector<Allocation> allocations;  // in placement order
    std::vector<IPv4Network> free;        // ascending

    bool operator==(const Result&) const = default;
};

// A request asks for fewer than 1 or more than 4,294,967,294 hosts.
struct InvalidHostCount {
    std::string name;

    bool operator==(const InvalidHostCount&) const = default;
};

// The blocks need `needed` addresses in all; the network has `available`.
struct InsufficientSpace {
    std::uint64_t needed = 0;
    std::uint64_t available = 0;

    bool operator==(const InsufficientSpace&) const = default;
};

// Carries values only; the application words it.
using Failure = std::variant<InvalidHostCount, InsufficientSpace>;

// A plan, or the failure that prevented it (nothing is returned partially).
using PlanResult = Expected<Result, Failure>;

inline constexpr std::int64_t maximumHosts = 4'294'967'294;

// The longest prefix whose usable host count holds `hosts`, never beyond /30 (one or two hosts
// get a /30); nothing outside 1 … 4,294,967,294.
std::optional<int> prefixForHosts(std::int64_t hosts);

// Checks every host count before the sizes, so an invalid request is reported even when the
// space would not suffice either.
PlanResult plan(const IPv4Network& network, std::span<const Request> requests);

}  // namespace korvel::VLSM
