// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"
#include "ProbeKit/tcp/TCPState.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// The outcome for one port of a scan.
struct PortResult {
    std::uint16_t port = 0;
    TCPState state;
    std::optional<std::string> banner;  // open ports that answered with something usable

    std::uint16_t id() const { return port; }
    // The port's name in the service table; none for unnamed ports.
    std::optional<std::string> service() const;
    bool isOpen() const { return state.isOpen(); }
    bool operator==(const PortResult&) const = default;
};

// A TCP connect scan of one host, a bounded number of ports at a time, with banners of open
// ports.
namespace PortScan {

struct Event {
    // First: the address the host resolved to.
    struct Resolved {
        ProbeAddress address;
        bool operator==(const Resolved&) const = default;
    };
    // One per port, in the order the probes finish.
    struct Result {
        PortResult result;
        bool operator==(const Result&) const = default;
    };
    // After every 16th result and after the last.
    struct Progress {
        std::int64_t done = 0;
        std::int64_t total = 0;
        bool operator==(const Progress&) const = default;
    };
    // The host cannot be resolved; nothing follows.
    struct Failed {
        std::string text;
        bool operator==(const Failed&) const = default;
    };

    std::variant<Resolved, Result, Progress, Failed> value;

    template <class Case>
    const Case* as() const {
        return std::get_if<Case>(&value);
    }
    bool operator==(const Event&) const = default;
};

// How many descriptors a scan may keep busy at once: what the soft RLIMIT_NOFILE leaves after
// the descriptors already open and a reserve for the rest of the program; at least 1.
int descriptorBudget();

// Resolves `host`, then connects to every port of `ports` in list order (duplicates twice),
// at most `concurrency` at once (clamped to descriptorBudget(), so a scan never runs out of
// descriptors half-way), refilled one for one; `timeout` seconds per connect. With `banners`,
// open ports outside the TLS ports are read for 1.5 s (HTTP ports get a HEAD request). When
// the consumer ends the stream, no further probe starts. Concurrency 0 or less ends the stream
// right after `resolved`.
platform::EventStream<Event> run(platform::Runtime& runtime, std::string host,
                                 std::vector<std::uint16_t> ports, double timeout, int concurrency,
                                 bool banners);

}  // namespace PortScan

}  // namespace korvel
