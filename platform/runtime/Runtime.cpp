// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime/Runtime.h"

#include <openssl/ssl.h>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>

#include <algorithm>

namespace korvel::platform {

Runtime::Runtime(unsigned ioThreads, unsigned workerThreads, unsigned lookupThreads)
    : guard_(io_.get_executor()),
      workers_(std::max(1u, workerThreads)),
      lookups_(std::max(1u, lookupThreads)) {
    for (unsigned i = 0; i < std::max(1u, ioThreads); ++i) {
        ioThreads_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    stopIOThreads();
    workers_.join();
    lookups_.join();
}

std::unique_ptr<Runtime> Runtime::sizedForMachine() {
    (void)asio::error::get_system_category();
    (void)asio::error::get_misc_category();
    (void)asio::error::get_ssl_category();
    (void)asio::ssl::error::get_stream_category();
    OPENSSL_init_ssl(0, nullptr);
    unsigned cores = std::thread::hardware_concurrency();
    return std::make_unique<Runtime>(std::max(2u, cores), std::max(4u, 2 * cores));
}

void Runtime::stopIOThreads() {
    guard_.reset();
    io_.stop();
    for (auto& t : ioThreads_) {
        if (!t.joinable()) continue;
        // exit() called from a handler: that thread cannot wait for itself.
        if (t.get_id() == std::this_thread::get_id()) {
            t.detach();
        } else {
            t.join();
        }
    }
}

void Runtime::runOnWorker(std::function<void()> work) {
    asio::post(workers_, std::move(work));
}

}  // namespace korvel::platform
