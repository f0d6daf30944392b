// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/tcp/PortScan.h"

#include "ProbeKit/ports/PortPreset.h"
#include "ProbeKit/ports/PortService.h"
#include "ProbeKit/tcp/ConnectWindow.h"
#include "ProbeKit/tcp/TCPBanner.h"
#include "platform/runtime/Seconds.h"
#include "platform/runtime/Task.h"

#include <asio/ip/address.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>

namespace korvel {

std::optional<std::string> PortResult::service() const {
    return PortService::name(port);
}

namespace PortScan {

namespace {

constexpr std::int64_t progressEvery = 16;
// Descriptors left for the rest of the program while a scan runs.
constexpr int reservedDescriptors = 64;

// One scan, shared by its tasks; touched only on `strand`.
struct Scan {
    explicit Scan(platform::Strand strand) : strand(strand) {}

    platform::Strand strand;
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
    // The connects in flight; open while the scan starts them.
    std::unique_ptr<ConnectWindow> connects;
    int grabbing = 0;  // banner reads in flight, each holding a place of the window
    bool connecting = false;

    bool stopped(const platform::TaskHandle& task) const {
        return ended || task.isCancelled() || events.isTerminated();
    }
    void finishIfDone() {
        if (!connecting && grabbing == 0) events.finish();
    }
};

void report(Scan& scan, PortResult result) {
    auto total = static_cast<std::int64_t>(scan.ports.size());
    ++scan.done;
    scan.events.yield(Event{Event::Result{std::move(result)}});
    if (scan.done % progressEvery == 0 || scan.done == total) {
        scan.events.yield(Event{Event::Progress{scan.done, total}});
    }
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

// Reads the banner of an open port, then reports the port; its place in the window is free
// again after that.
asio::awaitable<void> grabBanner(std::shared_ptr<Scan> scan, PortResult result) {
    // The host as a named copy: the co_await expression keeps no temporary that owns memory.
    std::string host = scan->address.text;
    bool http = httpPorts().contains(result.port);
    result.banner =
        co_await TCPBanner::grab(std::move(host), result.port, http, TCPBanner::scanTimeout);
    --scan->grabbing;
    report(*scan, std::move(result));
    if (scan->connects) scan->connects->wake();
    scan->finishIfDone();
}

void deliver(const std::shared_ptr<Scan>& scan, const ConnectWindow::Outcome& outcome) {
    auto port = scan->ports[outcome.tag];
    PortResult result{port, outcome.state, std::nullopt};
    if (result.state.isOpen() && scan->banners && !tlsPorts().contains(port)) {
        ++scan->grabbing;
        startTask(scan, [scan, result](platform::TaskHandle) { return grabBanner(scan, result); });
        return;
    }
    report(*scan, std::move(result));
}

// Keeps `window` ports busy (connects, and banner reads after them) in list order until every
// port has its result or the consumer has ended the stream.
asio::awaitable<void> connectAll(std::shared_ptr<Scan> scan, std::size_t window,
                                 platform::TaskHandle task) {
    auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(
        platform::checkedSeconds(scan->timeout, "PortScan.run time-out"));
    auto opened = ConnectWindow::open(scan->strand, window, timeout);
    if (!opened) {
        // Not even the scan's own descriptors: no port can be tried.
        while (scan->next < scan->ports.size() && !scan->stopped(task)) {
            report(*scan, PortResult{scan->ports[scan->next++], TCPState::localFailure(), {}});
        }
        scan->connecting = false;
        scan->finishIfDone();
        co_return;
    }
    scan->connects = std::move(*opened);
    auto& connects = *scan->connects;
    asio::ip::tcp::endpoint endpoint(asio::ip::make_address(scan->address.text), 0);
    for (;;) {
        while (!scan->stopped(task) && scan->next < scan->ports.size() &&
               connects.pending() + static_cast<std::size_t>(scan->grabbing) < window) {
            endpoint.port(scan->ports[scan->next]);
            connects.start(scan->next, endpoint);
            ++scan->next;
        }
        for (const auto& outcome : connects.ready()) deliver(scan, outcome);
        connects.ready().clear();
        if (scan->stopped(task)) break;
        bool allStarted = scan->next >= scan->ports.size();
        if (allStarted && connects.pending() == 0) break;
        co_await connects.wait();
    }
    scan->connects.reset();
    scan->connecting = false;
    scan->finishIfDone();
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
    scan->connecting = true;
    startTask(scan, [scan, window](platform::TaskHandle task) {
        return connectAll(scan, static_cast<std::size_t>(window), task);
    });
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
