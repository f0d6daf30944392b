// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/trace/TracerouteRunner.h"

#include "AgentKit/trace/TraceRun.h"
#include "AgentKit/trace/TraceTarget.h"
#include "AgentKit/trace/TracerouteError.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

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
std::optional<TracerouteError> checkProgram(const TracerouteRunner::Programs& programs,
                                            std::string& program) {
    if (TracerouteRunner::isSandboxed())
        return TracerouteError{TracerouteError::Kind::sandboxed, {}};
    auto found = firstExecutable(programs.ipv4);
    if (!found || !isModernTraceroute(*found))
        return TracerouteError{TracerouteError::Kind::notFound, {}};
    program = *found;
    return std::nullopt;
}

std::int64_t clamp(const std::optional<std::int64_t>& value, std::int64_t absent, std::int64_t low,
                   std::int64_t high) {
    if (!value) return absent;
    return std::clamp(*value, low, high);
}

platform::EventStream<AgentEvent> failed(const std::string& id, const TracerouteError& error) {
    auto [stream, continuation] = platform::EventStream<AgentEvent>::create();
    continuation.yield(AgentEvent::error(id, error.description()));
    continuation.finish();
    return std::move(stream);
}

}  // namespace

bool TracerouteRunner::isSandboxed(const std::string& flatpakInfo) {
    if (std::getenv("APP_SANDBOX_CONTAINER_ID") != nullptr) return true;
    return ::access(flatpakInfo.c_str(), F_OK) == 0;
}

bool TracerouteRunner::isAvailable(const Programs& programs) {
    std::string program;
    return !checkProgram(programs, program);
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

platform::EventStream<AgentEvent> TracerouteRunner::trace(const AgentRequest& request) {
    std::string ipv4Program;
    if (auto error = checkProgram(programs_, ipv4Program)) return failed(request.id, *error);

    auto target = request.host ? TraceTarget::validate(*request.host) : std::nullopt;
    if (!target) return failed(request.id, {TracerouteError::Kind::invalidTarget, {}});

    // A literal IPv6 target goes to the IPv6 program even when ipv6 is false or absent.
    bool ipv6 = request.ipv6.value_or(false) || TraceTarget::isIPv6(*target);
    std::string program = ipv4Program;
    if (ipv6) {
        // With no executable candidate the launch fails and says why.
        program = firstExecutable(programs_.ipv6)
                      .value_or(programs_.ipv6.empty() ? std::string() : programs_.ipv6.front());
    }

    auto [stream, continuation] = platform::EventStream<AgentEvent>::create();
    auto launch = TraceRun::start(continuation, request.id, program, arguments(request, *target),
                                  *runtime_, lookup_);
    if (launch) {
        continuation.yield(AgentEvent::error(
            request.id,
            TracerouteError{TracerouteError::Kind::launchFailed, launch.message()}.description()));
        continuation.finish();
    }
    return std::move(stream);
}

}  // namespace korvel
