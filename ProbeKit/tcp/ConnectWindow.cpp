// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/tcp/ConnectWindow.h"

#include "ProbeKit/tcp/TCPProbe.h"

#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace korvel {

namespace {

// A pause before another try after a local shortage, as TCPProbe::connect makes it.
constexpr auto shortagePause = std::chrono::milliseconds(20);
// Outcomes taken from the epoll set per call.
constexpr int eventsPerRead = 256;
constexpr std::uint64_t timerKey = ~std::uint64_t{0};

std::uint64_t keyOf(std::uint32_t slot, std::uint32_t generation) {
    return std::uint64_t{generation} << 32 | slot;
}

}  // namespace

Expected<std::unique_ptr<ConnectWindow>, int> ConnectWindow::open(
    asio::any_io_executor executor, std::size_t capacity, std::chrono::nanoseconds timeout) {
    int epoll = ::epoll_create1(EPOLL_CLOEXEC);
    if (epoll < 0) return errno;
    int timer = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (timer < 0) {
        int error = errno;
        ::close(epoll);
        return error;
    }
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = timerKey;
    if (::epoll_ctl(epoll, EPOLL_CTL_ADD, timer, &event) != 0) {
        int error = errno;
        ::close(timer);
        ::close(epoll);
        return error;
    }
    auto span = std::clamp<std::chrono::nanoseconds>(timeout, std::chrono::nanoseconds(0),
                                                     std::chrono::hours(24));
    return std::unique_ptr<ConnectWindow>(
        new ConnectWindow(std::move(executor), epoll, timer, std::max<std::size_t>(capacity, 1),
                          std::chrono::duration_cast<Clock::duration>(span)));
}

ConnectWindow::ConnectWindow(asio::any_io_executor executor, int epoll, int timer,
                             std::size_t capacity, Clock::duration timeout)
    : watch_(std::move(executor), epoll),
      epoll_(epoll),
      timer_(timer),
      timeout_(timeout),
      slots_(capacity) {
    free_.reserve(capacity);
    for (std::size_t i = capacity; i > 0; --i) free_.push_back(static_cast<std::uint32_t>(i - 1));
    ready_.reserve(eventsPerRead);
}

ConnectWindow::~ConnectWindow() {
    for (auto& slot : slots_) {
        if (slot.fd >= 0) ::close(slot.fd);
    }
    ::close(timer_);
    asio::error_code ignored;
    watch_.close(ignored);
}

void ConnectWindow::start(std::uint64_t tag, const asio::ip::tcp::endpoint& endpoint) {
    if (full()) throw std::logic_error("ConnectWindow.start on a full window");
    std::uint32_t index = free_.back();
    free_.pop_back();
    ++pending_;
    auto& slot = slots_[index];
    slot.busy = true;
    slot.tag = tag;
    slot.endpoint = endpoint;
    slot.started = Clock::now();
    slot.deadline = slot.started + timeout_;
    deadlines_.push_back({slot.deadline, index, slot.generation});
    attempt(index);
    armTimer();
}

void ConnectWindow::attempt(std::uint32_t index) {
    auto& slot = slots_[index];
    const auto* address = slot.endpoint.data();
    slot.fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (slot.fd < 0) {
        settle(index, errno);
        return;
    }
    if (::connect(slot.fd, address, static_cast<socklen_t>(slot.endpoint.size())) == 0) {
        finish(index,
               TCPState::open(
                   std::chrono::duration<double, std::milli>(Clock::now() - slot.started).count()));
        return;
    }
    int error = errno;
    if (error != EINPROGRESS) {
        settle(index, error);
        return;
    }
    // Level-triggered: a look at the set never loses what it reports (see wait()).
    epoll_event event{};
    event.events = EPOLLOUT;
    event.data.u64 = keyOf(index, slot.generation);
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, slot.fd, &event) != 0) {
        // No room for another watch (ENOMEM, ENOSPC): a shortage like any other.
        settle(index, EAGAIN);
    }
}

void ConnectWindow::settle(std::uint32_t index, int error) {
    if (auto state = TCPProbe::stateForError(error)) {
        finish(index, *state);
        return;
    }
    auto& slot = slots_[index];
    if (slot.fd >= 0) {
        ::close(slot.fd);
        slot.fd = -1;
    }
    auto retryAt = Clock::now() + shortagePause;
    if (retryAt >= slot.deadline) {
        finish(index, TCPState::localFailure());
        return;
    }
    retries_.push_back({retryAt, index, slot.generation});
}

void ConnectWindow::finish(std::uint32_t index, TCPState state) {
    auto& slot = slots_[index];
    if (slot.fd >= 0) {
        ::close(slot.fd);  // also leaves the epoll set
        slot.fd = -1;
    }
    slot.busy = false;
    ++slot.generation;
    free_.push_back(index);
    --pending_;
    ready_.push_back({slot.tag, state});
}

void ConnectWindow::handle(std::uint64_t key, std::uint32_t events) {
    auto index = static_cast<std::uint32_t>(key);
    auto generation = static_cast<std::uint32_t>(key >> 32);
    if (index >= slots_.size()) return;
    auto& slot = slots_[index];
    // An event of a socket that was closed, its number reused, earlier in the same read.
    if (!slot.busy || slot.generation != generation || slot.fd < 0) return;
    bool failed = (events & (EPOLLERR | EPOLLHUP)) != 0;
    if (!failed && (events & EPOLLOUT)) {
        // Writable without an error: a connecting TCP socket reports that only once it is
        // established.
        finish(index,
               TCPState::open(
                   std::chrono::duration<double, std::milli>(Clock::now() - slot.started).count()));
        return;
    }
    int pending = 0;
    socklen_t length = sizeof pending;
    if (::getsockopt(slot.fd, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) pending = errno;
    if (pending != 0) {
        settle(index, pending);
    } else if (events & EPOLLHUP) {
        // Closed without a reason given: no connection, and nothing that says why.
        finish(index, TCPState::unreachable());
    }
}

void ConnectWindow::collect() {
    epoll_event events[eventsPerRead];
    bool timerFired = false;
    for (;;) {
        int count = ::epoll_wait(epoll_, events, eventsPerRead, 0);
        if (count < 0 && errno == EINTR) continue;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.u64 == timerKey) {
                timerFired = true;
            } else {
                handle(events[i].data.u64, events[i].events);
            }
        }
        if (count < eventsPerRead) break;
    }
    if (timerFired) {
        std::uint64_t expirations = 0;
        (void)::read(timer_, &expirations, sizeof expirations);
        armedFor_.reset();
    }
    expire();
    armTimer();
}

bool ConnectWindow::isStale(const Due& due) const {
    const auto& slot = slots_[due.slot];
    return !slot.busy || slot.generation != due.generation;
}

void ConnectWindow::expire() {
    auto now = Clock::now();
    while (!retries_.empty() && (isStale(retries_.front()) || retries_.front().at <= now)) {
        auto due = retries_.front();
        retries_.pop_front();
        if (!isStale(due)) attempt(due.slot);
    }
    while (!deadlines_.empty() && (isStale(deadlines_.front()) || deadlines_.front().at <= now)) {
        auto due = deadlines_.front();
        deadlines_.pop_front();
        if (isStale(due)) continue;
        // Still connecting: a silent drop. Waiting for another try: the shortage lasted.
        finish(due.slot, slots_[due.slot].fd >= 0 ? TCPState::timeout() : TCPState::localFailure());
    }
}

void ConnectWindow::armTimer() {
    while (!deadlines_.empty() && isStale(deadlines_.front())) deadlines_.pop_front();
    while (!retries_.empty() && isStale(retries_.front())) retries_.pop_front();
    std::optional<Clock::time_point> earliest;
    if (!deadlines_.empty()) earliest = deadlines_.front().at;
    if (!retries_.empty() && (!earliest || retries_.front().at < *earliest)) {
        earliest = retries_.front().at;
    }
    // A timer set for a moment that has since lost its reason fires once for nothing; that
    // costs less than setting it again whenever the earliest attempt finishes.
    if (!earliest || (armedFor_ && *armedFor_ <= *earliest)) return;
    auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(earliest->time_since_epoch());
    itimerspec when{};
    when.it_value.tv_sec = static_cast<time_t>(since.count() / 1'000'000'000);
    when.it_value.tv_nsec = static_cast<long>(since.count() % 1'000'000'000);
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    if (::timerfd_settime(timer_, TFD_TIMER_ABSTIME, &when, nullptr) == 0) armedFor_ = earliest;
}

void ConnectWindow::wake() {
    woken_ = true;
    if (waiting_) {
        asio::error_code ignored;
        watch_.cancel(ignored);
    }
}

asio::awaitable<void> ConnectWindow::wait() {
    for (;;) {
        collect();
        if (!ready_.empty() || woken_ || pending_ == 0) {
            woken_ = false;
            co_return;
        }
        waiting_ = true;
        // Asio watches the set by edges, but it modifies the registration for each wait, which
        // makes the kernel look at the set again: what arrived after collect() is not missed.
        try {
            co_await watch_.async_wait(asio::posix::descriptor_base::wait_read,
                                       asio::use_awaitable);
        } catch (const std::system_error& error) {
            waiting_ = false;
            // Ended by wake(): not a cancellation of the awaiting coroutine.
            if (error.code() != asio::error::operation_aborted || !woken_) throw;
        }
        waiting_ = false;
    }
}

}  // namespace korvel
