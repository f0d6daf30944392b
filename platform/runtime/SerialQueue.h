// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/Runtime.h"

#include <asio/post.hpp>
#include <asio/strand.hpp>

#include <future>
#include <string>
#include <type_traits>
#include <utility>

namespace korvel::platform {

// A serial queue: closures posted to it run one at a time, in order, on the runtime's threads.
// Copies refer to the same queue. The label names the queue for debugging ("AgentKit.Server").
class SerialQueue {
  public:
    using Executor = asio::strand<asio::io_context::executor_type>;

    SerialQueue(std::string label, Runtime& runtime)
        : label_(std::move(label)), strand_(asio::make_strand(runtime.io())) {}

    const std::string& label() const { return label_; }
    Executor executor() const { return strand_; }
    bool isCurrent() const { return strand_.running_in_this_thread(); }

    // Runs `work` later on the queue.
    template <class F>
    void post(F&& work) const {
        asio::post(strand_, std::forward<F>(work));
    }

    // Runs `work` on the queue and waits for its result. Called from the queue itself, it runs
    // inline instead of deadlocking.
    template <class F>
    auto sync(F&& work) const -> std::invoke_result_t<F> {
        if (isCurrent()) return work();
        std::packaged_task<std::invoke_result_t<F>()> task(std::forward<F>(work));
        auto result = task.get_future();
        asio::post(strand_, [&task] { task(); });
        return result.get();
    }

  private:
    std::string label_;
    Executor strand_;
};

}  // namespace korvel::platform
