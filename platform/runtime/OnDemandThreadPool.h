// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <asio/thread_pool.hpp>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

namespace korvel::platform {

// A pool of a fixed number of threads that start when the pool is first asked for, so that a
// process that never makes a blocking call (most command-line commands) never starts them.
class OnDemandThreadPool {
  public:
    explicit OnDemandThreadPool(unsigned threads) : threads_(std::max(1u, threads)) {}
    OnDemandThreadPool(const OnDemandThreadPool&) = delete;
    OnDemandThreadPool& operator=(const OnDemandThreadPool&) = delete;
    ~OnDemandThreadPool() { join(); }

    // Safe from any thread; not after `join`.
    asio::thread_pool& get() {
        std::call_once(started_, [this] { pool_.emplace(threads_); });
        if (!pool_) throw std::logic_error("OnDemandThreadPool used after join");
        return *pool_;
    }

    // Waits for the queued work of a started pool; a pool never started stays so.
    void join() {
        std::call_once(started_, [] {});
        if (pool_) pool_->join();
    }

  private:
    unsigned threads_;
    std::once_flag started_;
    std::optional<asio::thread_pool> pool_;
};

}  // namespace korvel::platform
