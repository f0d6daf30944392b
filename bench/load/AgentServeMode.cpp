// SPDX-License-Identifier: Apache-2.0
#include "AgentServeMode.h"

#include "AgentKit/server/AgentServer.h"
#include "platform/runtime/Runtime.h"
#include "support/SharedRuntime.h"
#include "support/fakes/TestRequests.h"

#include <sys/resource.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <vector>

namespace korvel::bench {
namespace {

struct StatusWatch {
    std::mutex mutex;
    std::condition_variable changed;
    AgentServer::Status last;

    void report(const AgentServer::Status& status) {
        {
            std::lock_guard lock(mutex);
            last = status;
        }
        changed.notify_all();
    }
    template <class Predicate>
    bool waitFor(Predicate predicate) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return predicate(last); });
    }
    AgentServer::Status current() {
        std::lock_guard lock(mutex);
        return last;
    }
};

long residentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return -1;
}

// User and system CPU time of this process so far, in milliseconds.
long cpuMilliseconds() {
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return -1;
    auto ms = [](const timeval& t) { return t.tv_sec * 1000L + t.tv_usec / 1000L; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Traces that run until they are cancelled, so that a connection stays busy for the busy
// flood; ARP runs end at once.
struct HeldTraces {
    std::mutex mutex;
    std::vector<platform::EventStream<AgentEvent>::Continuation> running;

    platform::EventStream<AgentEvent> open() {
        auto [stream, continuation] = platform::EventStream<AgentEvent>::create();
        std::lock_guard lock(mutex);
        running.push_back(std::move(continuation));
        return std::move(stream);
    }
};

long openDescriptors() {
    std::error_code error;
    long count = 0;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error))
        ++count;
    return error ? -1 : count;
}

}  // namespace

int runAgentServer(const std::string& code) {
    // As the agent program does at its start.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // The agent's own size of runtime, made before and destroyed after the server on it.
    auto runtime = platform::Runtime::sizedForAgent();
    auto held = std::make_shared<HeldTraces>();
    RequestRegistry requests;
    requests.add(
        AgentRequest::Command::trace,
        std::make_shared<test::OpeningRunner>(
            TracerouteRunner::statusTarget, [held](const AgentRequest&) { return held->open(); }));
    requests.add(
        AgentRequest::Command::arp,
        std::make_shared<test::OpeningRunner>(ARPRunner::statusTarget, [](const AgentRequest&) {
            return platform::EventStream<AgentEvent>::finished();
        }));
    // Shared with the status handler, which may still run on the server's queue after `server`
    // is released here.
    auto watch = std::make_shared<StatusWatch>();
    AgentServer::Options options;
    options.requests = std::move(requests);
    options.preferredPort = 0;
    options.advertise = false;
    auto server = AgentServer::create(*runtime, "Lastprobe", code, std::move(options),
                                      [watch](const AgentServer::Status& s) { watch->report(s); });
    server->start();
    if (!watch->waitFor([](const auto& s) { return s.isRunning && s.port; })) {
        std::cerr << "agent server did not start\n";
        return 1;
    }
    std::cout << "port " << *watch->current().port << std::endl;

    std::string command;
    while (std::getline(std::cin, command)) {
        if (command == "rss") std::cout << "rss " << residentKilobytes() << std::endl;
        if (command == "fds") std::cout << "fds " << openDescriptors() << std::endl;
        if (command == "cpu") std::cout << "cpu " << cpuMilliseconds() << std::endl;
        if (command == "clients")
            std::cout << "clients " << watch->current().clientCount << std::endl;
    }
    server->stop();
    bool stopped = watch->waitFor([](const auto& s) { return !s.isRunning && s.clientCount == 0; });
    server.reset();
    return stopped ? 0 : 1;
}

}  // namespace korvel::bench
