#include "platform/runtime/Runtime.h"

#include <openssl/ssl.h>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>

#include <algorithm>
#include <cstdlib>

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

Runtime& Runtime::shared() {
    // Never destroyed: objects with static lifetime may still post work while the process exits.
    // The I/O threads are stopped at exit instead, before the statics their handlers use go away:
    // Asio's error categories and OpenSSL's global state are set up first, so that their exit
    // clean-up is registered before ours and runs after it.
    static Runtime* runtime = [] {
        (void)asio::error::get_system_category();
        (void)asio::error::get_misc_category();
        (void)asio::error::get_ssl_category();
        (void)asio::ssl::error::get_stream_category();
        OPENSSL_init_ssl(0, nullptr);
        auto* created = new Runtime(std::max(2u, std::thread::hardware_concurrency()),
                                    std::max(4u, 2 * std::thread::hardware_concurrency()));
        std::atexit([] { shared().stopIOThreads(); });
        return created;
    }();
    return *runtime;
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
