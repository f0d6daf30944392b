#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <thread>
#include <vector>

namespace korvel::platform {

// The process's dispatch machinery: one io_context, run by a small pool of threads, on which
// every serial queue (strand), timer and socket lives, and a separate pool of worker threads
// for blocking calls (resolver, process spawning) so that they never stall a queue.
class Runtime {
  public:
    Runtime(unsigned ioThreads, unsigned workerThreads);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // The shared runtime, created on first use and kept until the process exits.
    static Runtime& shared();

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& workers() { return workers_; }

    // Runs a blocking function on the worker pool.
    void runOnWorker(std::function<void()> work);

  private:
    // Stops the io_context and waits for its threads; queued handlers are dropped.
    void stopIOThreads();

    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    asio::thread_pool workers_;
    std::vector<std::thread> ioThreads_;
};

}  // namespace korvel::platform
