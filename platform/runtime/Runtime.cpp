// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime/Runtime.h"

#include <openssl/ssl.h>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>

#include <algorithm>

namespace korvel::platform {

Runtime::Runtime(unsigned ioThreads, unsigned workerThreads, unsigned lookupThreads)
    : guard_(io_.get_executor()), workers_(workerThreads), lookups_(lookupThreads) {
    for (unsigned i = 0; i < std::max(1u, ioThreads); ++i) {
        ioThreads_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    stopIOThreads();
    workers_.join();
    lookups_.join();
}

namespace {

// Asio's error categories and OpenSSL's global state, set up before a program's runtime so that
// their clean-up at exit runs after it has stopped. A command's runtime is owned by main and
// destroyed before the exit handlers run, so OpenSSL may set itself up on first use there:
// reading its configuration and loading its providers takes 2 ms, a fifth of a short command's
// start, and most commands never open a TLS connection.
enum class OpenSSLSetUp { now, onFirstUse };

void setUpProcessWideLibraries(OpenSSLSetUp openSSL) {
    (void)asio::error::get_system_category();
    (void)asio::error::get_misc_category();
    (void)asio::error::get_ssl_category();
    (void)asio::ssl::error::get_stream_category();
    if (openSSL == OpenSSLSetUp::now) OPENSSL_init_ssl(0, nullptr);
}

constexpr unsigned kMinimumWorkers = 4;
// A command makes a blocking call or two at a time (its target's address, a table read).
constexpr unsigned kCommandWorkers = 2;

}  // namespace

std::unique_ptr<Runtime> Runtime::sizedForMachine() {
    setUpProcessWideLibraries(OpenSSLSetUp::now);
    unsigned cores = std::thread::hardware_concurrency();
    return std::make_unique<Runtime>(std::max(2u, cores), std::max(kMinimumWorkers, 2 * cores));
}

std::unique_ptr<Runtime> Runtime::sizedForAgent() {
    setUpProcessWideLibraries(OpenSSLSetUp::now);
    unsigned cores = std::thread::hardware_concurrency();
    return std::make_unique<Runtime>(1, std::max(kMinimumWorkers, 2 * cores));
}

std::unique_ptr<Runtime> Runtime::sizedForCommand() {
    setUpProcessWideLibraries(OpenSSLSetUp::onFirstUse);
    return std::make_unique<Runtime>(1, kCommandWorkers);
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
    asio::post(workers(), std::move(work));
}

}  // namespace korvel::platform
