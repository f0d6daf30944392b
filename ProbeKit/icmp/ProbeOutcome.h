// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

namespace korvel {

// What became of one ICMP echo probe. Probes never fail: every result is one of these cases.
struct ProbeOutcome {
    // The target answered; `ttl` is the TTL of the reply's IPv4 header (none for IPv6).
    struct EchoReply {
        ProbeAddress from;
        double rtt = 0;  // milliseconds
        std::optional<int> ttl;
        bool operator==(const EchoReply&) const = default;
    };
    // A router on the way dropped the probe because its TTL (hop limit) ran out.
    struct TimeExceeded {
        ProbeAddress from;
        double rtt = 0;
        bool operator==(const TimeExceeded&) const = default;
    };
    // Destination unreachable, with the ICMP code as received.
    struct Unreachable {
        ProbeAddress from;
        int code = 0;
        double rtt = 0;
        bool operator==(const Unreachable&) const = default;
    };
    // Fragmentation needed (IPv4) or packet too big (ICMPv6); `mtu` is absent when reported as 0.
    struct TooBig {
        ProbeAddress from;
        std::optional<int> mtu;
        double rtt = 0;
        bool operator==(const TooBig&) const = default;
    };
    // The probe could not be sent.
    struct Failed {
        std::string message;
        bool messageTooLong = false;
        bool operator==(const Failed&) const = default;
    };
    // Nothing matching arrived in time, or the prober was closed.
    struct Timeout {
        bool operator==(const Timeout&) const = default;
    };

    std::variant<EchoReply, TimeExceeded, Unreachable, TooBig, Failed, Timeout> value;

    ProbeOutcome() : value(Timeout{}) {}
    template <class Case>
    requires(!std::is_same_v<std::remove_cvref_t<Case>, ProbeOutcome>) ProbeOutcome(Case c)
        : value(std::move(c)) {}

    // The round-trip time; none for failed and timeout.
    std::optional<double> rtt() const;
    // The responding address; none for failed and timeout.
    std::optional<ProbeAddress> from() const;
    bool isEchoReply() const { return std::holds_alternative<EchoReply>(value); }

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }

    bool operator==(const ProbeOutcome&) const = default;
};

// "Probe nicht möglich.": the prober is closed, the target of another family, the TTL out of
// range, or every sequence number in flight.
ProbeOutcome::Failed probeNotPossible();

}  // namespace korvel
