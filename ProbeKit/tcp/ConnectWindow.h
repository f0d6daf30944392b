// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"
#include "ProbeKit/tcp/TCPState.h"

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace korvel {

// Many non-blocking TCP connects to numeric endpoints at once, as a port scan makes them. The
// sockets sit in an epoll set of the window's own, together with one timerfd for the earliest
// deadline, and the executor watches that set as a single descriptor. An attempt costs a socket,
// a connect, one registration and, when it fails, one SO_ERROR read: no timer, no handler and no
// allocation of its own, and no wake-up of another thread.
//
// Every attempt has the same time-out, so deadlines come due in the order the attempts start.
// A local shortage (no descriptor or local port free) is tried again 20 ms later while the
// deadline allows, and gives `localFailure` otherwise, as TCPProbe::connect does.
//
// Not thread-safe: used from one strand, by one coroutine at a time.
class ConnectWindow {
  public:
    using Clock = std::chrono::steady_clock;

    struct Outcome {
        std::uint64_t tag = 0;
        TCPState state;
    };

    // A window of at most `capacity` attempts (at least 1) of `timeout` each (more than a day
    // counts as a day). Fails with the error number of epoll or timerfd.
    static Expected<std::unique_ptr<ConnectWindow>, int> open(asio::any_io_executor executor,
                                                              std::size_t capacity,
                                                              std::chrono::nanoseconds timeout);
    ~ConnectWindow();
    ConnectWindow(const ConnectWindow&) = delete;
    ConnectWindow& operator=(const ConnectWindow&) = delete;

    // Attempts started and without an outcome yet.
    std::size_t pending() const { return pending_; }
    bool full() const { return pending_ == slots_.size(); }

    // Starts connecting to `endpoint`; its outcome carries `tag`. An outcome known at once (a
    // refusal or a connection made inside connect()) is ready without a wait. Precondition:
    // !full() (std::logic_error).
    void start(std::uint64_t tag, const asio::ip::tcp::endpoint& endpoint);

    // Waits until an outcome is ready or wake() is called; returns at once when either already
    // holds or nothing is pending. Cancelled with the awaiting coroutine (operation_aborted).
    asio::awaitable<void> wait();

    // Ends a wait() in progress, or the next one, without an outcome: something else the waiting
    // coroutine looks after has changed.
    void wake();

    // The outcomes so far, in the order they were found; the caller takes them.
    std::vector<Outcome>& ready() { return ready_; }

  private:
    struct Slot {
        int fd = -1;
        std::uint32_t generation = 0;
        bool busy = false;
        std::uint64_t tag = 0;
        asio::ip::tcp::endpoint endpoint;
        Clock::time_point started;
        Clock::time_point deadline;
    };
    // A deadline or a retry that comes due; stale once the slot's generation moved on.
    struct Due {
        Clock::time_point at;
        std::uint32_t slot = 0;
        std::uint32_t generation = 0;
    };

    ConnectWindow(asio::any_io_executor executor, int epoll, int timer, std::size_t capacity,
                  Clock::duration timeout);

    void attempt(std::uint32_t index);
    void settle(std::uint32_t index, int error);
    void finish(std::uint32_t index, TCPState state);
    void collect();
    void handle(std::uint64_t key, std::uint32_t events);
    void expire();
    bool isStale(const Due& due) const;
    void armTimer();

    asio::posix::stream_descriptor watch_;  // the epoll set, as the executor sees it
    int epoll_ = -1;                        // owned by watch_
    int timer_ = -1;
    Clock::duration timeout_;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::size_t pending_ = 0;
    std::deque<Due> deadlines_;  // in start order, which is deadline order
    std::deque<Due> retries_;    // in order of the shortages, which is the order they come due
    std::optional<Clock::time_point> armedFor_;
    std::vector<Outcome> ready_;
    bool woken_ = false;
    bool waiting_ = false;
};

}  // namespace korvel
