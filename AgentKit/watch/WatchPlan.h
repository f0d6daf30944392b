// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"
#include "SubnetKit/addresses/IPv4Network.h"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// What the agent watches and how often: from `--watch`/`--every` or the settings file.
struct WatchPlan {
    static constexpr std::chrono::seconds shortestInterval{10};
    static constexpr std::chrono::seconds defaultInterval{15 * 60};
    static constexpr int defaultMissingRounds = 2;

    std::vector<IPv4Network> networks;  // normalised, each at most a /20, each once
    std::chrono::seconds every = defaultInterval;
    int missingRounds = defaultMissingRounds;
};

// Why a watch option was refused: a German text naming the value.
struct WatchOptionError {
    std::string text;
    bool operator==(const WatchOptionError&) const = default;
};

// A watched network: "address/prefix" with at most the usable hosts of a /20 (as an arp
// request), host bits cleared.
Expected<IPv4Network, WatchOptionError> parseWatchNetwork(std::string_view text);

// An interval: a whole number followed by s, m or h ("10s", "15m", "1h"), at least
// shortestInterval and at most a day.
Expected<std::chrono::seconds, WatchOptionError> parseWatchInterval(std::string_view text);

// The plan from the texts of the networks and the interval (empty: the default interval).
// Networks named twice are watched once.
Expected<WatchPlan, WatchOptionError> makeWatchPlan(const std::vector<std::string>& networks,
                                                    std::string_view every);

}  // namespace korvel
