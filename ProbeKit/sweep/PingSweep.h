// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/icmp/ICMPProber.h"
#include "ProbeKit/icmp/ProbeRequest.h"
#include "SubnetKit/addresses/IPv4.h"
#include "SubnetKit/addresses/IPv4Network.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>

namespace korvel {

// Finds the hosts of an IPv4 network that answer ICMP echo, keeping a fixed number of probes in
// flight on one shared prober.
namespace PingSweep {

// A host that answered, with the round-trip time of its echo reply.
struct Host {
    IPv4 address;
    double rtt = 0;  // milliseconds

    IPv4 id() const { return address; }
    bool operator==(const Host&) const = default;
};

struct Event {
    // This host answered with an echo reply.
    struct Alive {
        Host host;
        bool operator==(const Alive&) const = default;
    };
    // `done` probes of `total` have finished.
    struct Progress {
        std::int64_t done = 0;
        std::int64_t total = 0;
        bool operator==(const Progress&) const = default;
    };

    std::variant<Alive, Progress> value;

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    bool operator==(const Event&) const = default;
};

// Probes every host address of `network` (first to last host, ascending) through `prober`, an
// open IPv4 prober that the caller owns, with payload 56, TTL 64, don't-fragment off and
// `timeout` seconds per probe. At most `concurrency` probes are in flight; each finishing probe
// makes room for the next host in order. Every echo reply gives an `alive` event in the order
// the answers arrive; every 8th finished probe, and the last, a `progress` event. The stream
// ends when the last probe has finished; concurrency 0 ends it at once. When the consumer ends
// the stream, no further probe starts, and the probes in flight run out on their own. Should a
// probe throw (a fault, never an outcome), the stream ends with that error and no further probe
// starts.
// Preconditions: a prober, and concurrency >= 0 (std::invalid_argument otherwise).
platform::EventStream<Event> sweep(platform::Runtime& runtime, const IPv4Network& network,
                                   std::shared_ptr<ICMPProber> prober, int concurrency,
                                   double timeout);
// The same through any probe function (tests script it).
platform::EventStream<Event> sweep(platform::Runtime& runtime, const IPv4Network& network,
                                   ProbeFunction probe, int concurrency, double timeout);

}  // namespace PingSweep

}  // namespace korvel

template <>
struct std::hash<korvel::PingSweep::Host> {
    std::size_t operator()(const korvel::PingSweep::Host& host) const noexcept;
};
