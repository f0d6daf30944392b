// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/trace/TracerouteRunner.h"

#include "AgentKit/trace/TraceRun.h"
#include "AgentKit/trace/TraceTarget.h"
#include "AgentKit/trace/TracerouteError.h"
#include "platform/runtime/Blocking.h"
#include "platform/runtime/Task.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

namespace korvel {
namespace {

// Printed by `traceroute --version` of the Debian package traceroute; other flavours (inetutils)
// print round-trip times the parser cannot read. Looked for in the file itself, which costs far
// less than starting the program once more for every trace.
constexpr std::string_view kFlavourMark = "Modern traceroute for Linux";
constexpr std::size_t kMaxProgramSize = 16 * 1024 * 1024;

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> firstExecutable(const std::vector<std::string>& candidates) {
    for (const auto& candidate : candidates) {
        if (isExecutableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

bool isModernTraceroute(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    std::string window;
    std::string chunk(64 * 1024, '\0');
    std::size_t total = 0;
    while (file && total < kMaxProgramSize) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        auto got = static_cast<std::size_t>(file.gcount());
        if (got == 0) break;
        total += got;
        // Keep the end of the previous chunk so a mark split across two reads is found.
        window.append(chunk, 0, got);
        if (window.find(kFlavourMark) != std::string::npos) return true;
        window.erase(0, window.size() - std::min(window.size(), kFlavourMark.size() - 1));
    }
    return false;
}

// The IPv4 program when it can be used, or why not.
Expected<std::string, TracerouteError> checkProgram(const TracerouteRunner::Programs& programs) {
    if (TracerouteRunner::isSandboxed())
        return TracerouteError{TracerouteError::Kind::sandboxed, {}};
    auto found = firstExecutable(programs.ipv4);
    if (!found || !isModernTraceroute(*found))
        return TracerouteError{TracerouteError::Kind::notFound, {}};
    return *found;
}

std::int64_t clamp(const std::optional<std::int64_t>& value, std::int64_t absent, std::int64_t low,
                   std::int64_t high) {
    if (!value) return absent;
    return std::clamp(*value, low, high);
}

using Continuation = platform::EventStream<AgentEvent>::Continuation;

// The program and target of a trace that can start.
struct Plan {
    std::string program;
    std::string target;
};

// Checks the programs and the request. Blocking (stat, the flavour read): on a worker.
Expected<Plan, TracerouteError> plan(const TracerouteRunner::Programs& programs,
                                     const AgentRequest& request) {
    auto ipv4Program = checkProgram(programs);
    if (!ipv4Program) return ipv4Program.error();

    auto target = request.host ? TraceTarget::validate(*request.host) : std::nullopt;
    if (!target) return TracerouteError{TracerouteError::Kind::invalidTarget, {}};

    // A literal IPv6 target goes to the IPv6 program even when ipv6 is false or absent.
    bool ipv6 = request.ipv6.value_or(false) || TraceTarget::isIPv6(*target);
    if (!ipv6) return Plan{*ipv4Program, *target};
    // With no executable candidate the launch fails and says why.
    return Plan{firstExecutable(programs.ipv6)
                    .value_or(programs.ipv6.empty() ? std::string() : programs.ipv6.front()),
                *target};
}

// Ends the stream unless a trace run took it over.
struct FinishUnlessHandedOver {
    Continuation events;
    bool handedOver = false;
    ~FinishUnlessHandedOver() {
        if (!handedOver) events.finish();
    }
};

// The checks on the worker pool, then the run; or one error event.
asio::awaitable<void> launch(Continuation events, AgentRequest request,
                             TracerouteRunner::Programs programs, platform::Runtime* runtime,
                             TraceRun::NameLookup lookup, platform::TaskHandle task) {
    FinishUnlessHandedOver finisher{events};
    // Installed here, not by the caller: the run's own handler (which terminates the child)
    // replaces it later in this coroutine, never the other way round.
    events.onTermination([task](platform::Termination why) {
        if (why == platform::Termination::cancelled) task.cancel();
    });
    // Pointers into this frame only: GCC 12 may destroy temporaries of a co_await expression
    // twice.
    const TracerouteRunner::Programs* checked = &programs;
    const AgentRequest* asked = &request;
    Expected<Plan, TracerouteError> planned = co_await platform::runBlocking(
        runtime->workers(), [checked, asked] { return plan(*checked, *asked); });
    if (task.isCancelled()) co_return;
    if (!planned) {
        events.yield(AgentEvent::error(request.id, planned.error().description()));
        co_return;
    }
    const Plan& chosen = *planned;
    auto launched = TraceRun::start(events, request.id, chosen.program,
                                    TracerouteRunner::arguments(request, chosen.target), *runtime,
                                    std::move(lookup));
    if (!launched) {
        events.yield(AgentEvent::error(
            request.id,
            TracerouteError{TracerouteError::Kind::launchFailed, launched.error().message()}
                .description()));
        co_return;
    }
    finisher.handedOver = true;
}

}  // namespace

bool TracerouteRunner::isSandboxed(const std::string& flatpakInfo) {
    if (std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr) return true;
    return ::access(flatpakInfo.c_str(), F_OK) == 0;
}

bool TracerouteRunner::isAvailable(const Programs& programs) {
    return checkProgram(programs).hasValue();
}

std::vector<std::string> TracerouteRunner::arguments(const AgentRequest& request,
                                                     const std::string& target) {
    std::vector<std::string> args = {
        "-n", "-q", std::to_string(clamp(request.queries, 3, 1, 5)),   "-w",
        "2",  "-m", std::to_string(clamp(request.maxHops, 30, 1, 64)),
    };
    if (request.mode.value_or(TraceMode::icmp) == TraceMode::icmp) args.push_back("-I");
    args.push_back(target);
    return args;
}

std::optional<std::string> TracerouteRunner::statusTarget(const AgentRequest& request) {
    if (!request.host) return std::nullopt;
    return TraceTarget::validate(*request.host);
}

platform::EventStream<AgentEvent> TracerouteRunner::run(const AgentRequest& request) {
    // Not a structured binding: lambdas capture it.
    auto created = platform::EventStream<AgentEvent>::create();
    Continuation events = created.second;
    platform::spawnTask(*runtime_, [events, request, programs = programs_, runtime = runtime_,
                                    lookup = lookup_](platform::TaskHandle handle) {
        return launch(events, request, programs, runtime, lookup, handle);
    });
    return std::move(created.first);
}

}  // namespace korvel
