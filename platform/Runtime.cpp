#include "platform/Runtime.h"

#include <asio/post.hpp>

#include <algorithm>

namespace korvel::platform {

Runtime::Runtime(unsigned ioThreads, unsigned workerThreads)
    : guard_(io_.get_executor()), workers_(std::max(1u, workerThreads)) {
    for (unsigned i = 0; i < std::max(1u, ioThreads); ++i) {
        ioThreads_.emplace_back([this] { io_.run(); });
    }
}

Runtime::~Runtime() {
    guard_.reset();
    io_.stop();
    for (auto& t : ioThreads_) t.join();
    workers_.join();
}

Runtime& Runtime::shared() {
    // Deliberately never destroyed: objects with static lifetime may still post work while the
    // process exits, and joining threads during static destruction would race with that.
    static Runtime* runtime = new Runtime(std::max(2u, std::thread::hardware_concurrency()),
                                          std::max(4u, 2 * std::thread::hardware_concurrency()));
    return *runtime;
}

void Runtime::runOnWorker(std::function<void()> work) { asio::post(workers_, std::move(work)); }

}  // namespace korvel::platform
