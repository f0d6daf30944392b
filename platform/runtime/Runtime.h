// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/OnDemandThreadPool.h"

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace korvel::platform {

// The process's dispatch machinery: one io_context, run by a small pool of threads, on which
// every serial queue (strand), timer and socket lives; a pool of worker threads for short
// blocking calls (getaddrinfo, a neighbour-table read) so that they never stall a queue; and a
// pool of its own for reverse lookups, each of which may wait seconds for a slow DNS server,
// so that a trace's names never hold up another request's blocking call. Both pools start their
// threads with the first blocking call handed to them.
class Runtime {
  public:
    Runtime(unsigned ioThreads, unsigned workerThreads, unsigned lookupThreads = 16);
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // A runtime sized for this machine, for a program's main (or a test program) to own. Asio's
    // error categories and OpenSSL's global state are set up first, so that their clean-up at
    // exit runs after the runtime has stopped, whichever of the two outlives the other.
    static std::unique_ptr<Runtime> sizedForMachine();
    // A runtime sized for the agent: one I/O thread and the worker pool of sizedForMachine().
    // Each connection's steps run one after another on its strand anyway, and the work of one
    // step (a TLS record, a JSON line) is smaller than a wake-up of a second I/O thread: with
    // two, every accepted connection passed between them several times (9 context switches
    // per sequential handshake instead of 2). Blocking work stays on the pools.
    static std::unique_ptr<Runtime> sizedForAgent();
    // A runtime sized for one command of the command-line tool: one I/O thread (a command runs
    // one probe run or one agent connection at a time, and its main thread only waits), the
    // worker pool of two and the full lookup pool (reverse names of a LAN scan), both started only
    // when needed. OpenSSL sets itself up when a command first uses it, so the runtime must be
    // destroyed before the program exits, as main's own local is.
    static std::unique_ptr<Runtime> sizedForCommand();

    asio::io_context& io() { return io_; }
    asio::any_io_executor executor() { return io_.get_executor(); }
    asio::thread_pool& workers() { return workers_.get(); }
    asio::thread_pool& lookups() { return lookups_.get(); }

    // Runs a blocking function on the worker pool.
    void runOnWorker(std::function<void()> work);

    // Stops the io_context and waits for its threads; queued handlers are dropped. For a runtime
    // that is never destroyed; the destructor does this itself.
    void stopIOThreads();

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    OnDemandThreadPool workers_;
    OnDemandThreadPool lookups_;
    std::vector<std::thread> ioThreads_;
};

}  // namespace korvel::platform
