// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/registry/MeasurementRunner.h"
#include "AgentKit/trace/TraceRun.h"
#include "ProbeKit/addressing/ReverseDNS.h"
#include "platform/runtime/Runtime.h"

#include <optional>
#include <string>
#include <vector>

namespace korvel {

// Where the traceroute programs are looked for; the first executable candidate is used. Only
// the "modern traceroute for Linux" (Debian package traceroute) prints what the parser reads.
struct TraceroutePrograms {
    std::vector<std::string> ipv4{"/usr/sbin/traceroute", "/usr/bin/traceroute"};
    std::vector<std::string> ipv6{"/usr/bin/traceroute6", "/usr/sbin/traceroute6"};
};

// Carries out `trace` requests with the system's traceroute: checks the program (present, of the
// right flavour) on the runtime's worker pool, starts it with numeric output, turns its output
// lines into target and hop events as they arrive, looks up the names of new hop addresses in
// the background, and ends with done or error. Ending the stream early terminates the
// traceroute child. Nothing is kept between runs. Runs live on `runtime`; their name lookups
// block threads of its lookup pool, never its workers.
class TracerouteRunner : public MeasurementRunner {
  public:
    using Programs = TraceroutePrograms;
    using NameLookup = TraceRun::NameLookup;

    explicit TracerouteRunner(platform::Runtime& runtime) : TracerouteRunner(Programs{}, runtime) {}
    TracerouteRunner(Programs programs, platform::Runtime& runtime,
                     NameLookup lookup = ReverseDNS::lookupBlocking)
        : programs_(std::move(programs)), runtime_(&runtime), lookup_(std::move(lookup)) {}

    // The validated target of the request's host, or nothing when it names none (the run
    // reports that itself).
    static std::optional<std::string> statusTarget(const AgentRequest& request);

    std::optional<std::string> target(const AgentRequest& request) const override {
        return statusTarget(request);
    }
    platform::EventStream<AgentEvent> run(const AgentRequest& request) override;

    // True inside an app sandbox (APP_SANDBOX_CONTAINER_ID set, even empty) or a Flatpak.
    static bool isSandboxed(const std::string& flatpakInfo = "/.flatpak-info");
    // Whether traces can run here at all: not sandboxed, and the IPv4 program is present,
    // executable and of the right flavour. Each run checks the same.
    static bool isAvailable(const Programs& programs = Programs{});

    // traceroute's arguments for a validated target: -n -q N -w 2 -m N [-I] target.
    static std::vector<std::string> arguments(const AgentRequest& request,
                                              const std::string& target);

  private:
    Programs programs_;
    platform::Runtime* runtime_;
    NameLookup lookup_;
};

}  // namespace korvel
