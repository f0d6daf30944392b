// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/tcp/PortScan.h"

#include "ProbeKit/ports/PortPreset.h"
#include "ProbeKit/ports/PortService.h"
#include "ProbeKit/tcp/TCPBanner.h"
#include "ProbeKit/tcp/TCPProbe.h"
#include "platform/runtime/Seconds.h"
#include "platform/runtime/Task.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <exception>
#include <filesystem>

namespace korvel {

std::optional<std::string> PortResult::service() const {
    return PortService::name(port);
}

namespace PortScan {

namespace {

constexpr std::int64_t progressEvery = 16;
// Descriptors left for the rest of the program while a scan runs.
constexpr int reservedDescriptors = 64;

// One scan, shared by its workers; touched only on `strand`.
struct Scan {
    explicit Scan(asio::strand<asio::io_context::executor_type> strand) : strand(strand) {}

    asio::strand<asio::io_context::executor_type> strand;
    platform::Runtime* runtime = nullptr;
    std::string host;
    std::vector<std::uint16_t> ports;
    double timeout = 0;
    int concurrency = 0;
    bool banners = false;
    platform::EventStream<Event>::Continuation events;
    // The scan's tasks; all are cancelled when the stream ends, by its consumer or an error.
    std::vector<platform::TaskHandle> tasks;
    bool ended = false;
    ProbeAddress address;
    std::size_t next = 0;
    std::int64_t done = 0;
    int workers = 0;
};

asio::awaitable<PortResult> probePort(Scan& scan, std::uint16_t port) {
    PortResult result{port, TCPState::timeout(), std::nullopt};
    // The host as a named copy for each call: the co_await expressions keep no temporaries that
    // own memory.
    std::string host = scan.address.text;
    result.state = co_await TCPProbe::connect(*scan.runtime, std::move(host), port, scan.timeout);
    if (!result.state.isOpen() || !scan.banners || tlsPorts().contains(port)) co_return result;
    bool http = httpPorts().contains(port);
    host = scan.address.text;
    result.banner = co_await TCPBanner::grab(std::move(host), port, http, TCPBanner::scanTimeout);
    co_return result;
}

// One slot of the window: takes the next port in list order until none is left or the
// consumer has ended the stream.
asio::awaitable<void> probeSlot(std::shared_ptr<Scan> scan, platform::TaskHandle task) {
    auto total = static_cast<std::int64_t>(scan->ports.size());
    while (scan->next < scan->ports.size() && !task.isCancelled()) {
        std::uint16_t port = scan->ports[scan->next++];
        PortResult result = co_await probePort(*scan, port);
        ++scan->done;
        scan->events.yield(Event{Event::Result{std::move(result)}});
        if (scan->done % progressEvery == 0 || scan->done == total) {
            scan->events.yield(Event{Event::Progress{scan->done, total}});
        }
    }
    if (--scan->workers == 0) scan->events.finish();
}

// Starts one coroutine of the scan. One that ended by an exception (a fault, never an outcome)
// would never count itself out and leave the stream open for good: it ends the stream with the
// error (spawnFeeding), and that end cancels the other tasks.
template <class MakeAwaitable>
void startTask(const std::shared_ptr<Scan>& scan, MakeAwaitable make) {
    auto task = platform::spawnFeeding(scan->strand, scan->events, std::move(make));
    if (scan->ended) {
        task.cancel();
        return;
    }
    scan->tasks.push_back(task);
}

asio::awaitable<void> scanHost(std::shared_ptr<Scan> scan) {
    // Made before the wait: the copy of the host name is not a temporary of the co_await.
    auto resolving = ProbeAddress::resolve(scan->host, *scan->runtime);
    auto resolved = co_await std::move(resolving);
    if (!resolved) {
        scan->events.yield(Event{Event::Failed{resolved.error().errorDescription()}});
        scan->events.finish();
        co_return;
    }
    scan->address = *resolved;
    scan->events.yield(Event{Event::Resolved{scan->address}});
    auto window = std::min<std::int64_t>(std::min(scan->concurrency, descriptorBudget()),
                                         static_cast<std::int64_t>(scan->ports.size()));
    if (window <= 0) {
        scan->events.finish();
        co_return;
    }
    scan->workers = static_cast<int>(window);
    for (int i = 0; i < scan->workers; ++i) {
        startTask(scan, [scan](platform::TaskHandle task) { return probeSlot(scan, task); });
    }
}

}  // namespace

int descriptorBudget() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    std::error_code error;
    int open = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
        ++open;
    }
    auto soft = limit.rlim_cur == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_cur;
    auto budget = static_cast<std::int64_t>(soft) - open - reservedDescriptors;
    return static_cast<int>(std::clamp<std::int64_t>(budget, 1, 1 << 20));
}

platform::EventStream<Event> run(platform::Runtime& runtime, std::string host,
                                 std::vector<std::uint16_t> ports, double timeout, int concurrency,
                                 bool banners) {
    // Checked now, not when the first port is probed: a broken time-out fails the call.
    (void)platform::checkedSeconds(timeout, "PortScan.run time-out");
    auto [stream, events] = platform::EventStream<Event>::create();
    auto scan = std::make_shared<Scan>(asio::make_strand(runtime.io()));
    scan->runtime = &runtime;
    scan->host = std::move(host);
    scan->ports = std::move(ports);
    scan->timeout = timeout;
    scan->concurrency = concurrency;
    scan->banners = banners;
    scan->events = events;
    asio::post(scan->strand, [scan] {
        startTask(scan, [scan](platform::TaskHandle) { return scanHost(scan); });
    });
    events.onTermination([weak = std::weak_ptr<Scan>(scan)](platform::Termination) {
        auto scan = weak.lock();
        if (!scan) return;
        asio::post(scan->strand, [scan] {
            scan->ended = true;
            for (const auto& task : scan->tasks) task.cancel();
        });
    });
    return std::move(stream);
}

}  // namespace PortScan

}  // namespace korvel
