// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/icmp/ProbeRequest.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <string>
#include <variant>

namespace korvel {

// Finds the largest IP packet that reaches a target unfragmented, with don't-fragment echo
// probes: a reachability check, the caller's maximum, the protocol floor, then bisection,
// narrowed by the next-hop MTU that routers report in "packet too big".
namespace PathMTUDiscovery {

struct Event {
    // One size (of the whole IP packet) was tested.
    struct Step {
        int size = 0;
        bool fits = false;
        bool operator==(const Step&) const = default;
    };
    // The path MTU, and the header bytes it includes.
    struct Result {
        int mtu = 0;
        int overhead = 0;
        bool operator==(const Result&) const = default;
    };
    // No result; the text is for the user.
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };
    // The target answered the initial ping.
    struct Reachable {
        bool operator==(const Reachable&) const = default;
    };

    std::variant<Step, Result, Failed, Reachable> value;

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    bool operator==(const Event&) const = default;
};

// IP and ICMP header bytes of a probe: 28 for IPv4, 48 for IPv6.
int overhead(ProbeAddress::Family family);
// The smallest MTU the protocol guarantees: 576 for IPv4, 1280 for IPv6.
int floor(ProbeAddress::Family family);

inline constexpr double testTimeout = 1.2;  // seconds per probe of a size
inline constexpr double reachabilityTimeout = 2;

// Runs the search for `target` through `probe` (a prober of the target's family) up to
// `maximum` bytes. Events: reachable, one step per tested size, then a result; or a failure
// ("Das Ziel antwortet nicht auf Ping.", or "Schon … Byte …" when even the smallest candidate
// does not pass). A maximum below the floor that does not pass fails with its own size: the
// result never exceeds the maximum. When the consumer ends the stream, no further probe goes
// out.
platform::EventStream<Event> run(platform::Runtime& runtime, ProbeAddress target,
                                 ProbeFunction probe, int maximum);

}  // namespace PathMTUDiscovery

}  // namespace korvel
