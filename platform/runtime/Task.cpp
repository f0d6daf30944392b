// SPDX-License-Identifier: Apache-2.0
#include "platform/runtime/Task.h"

#include <asio/error.hpp>
#include <asio/post.hpp>

#include <cstdio>
#include <system_error>

namespace korvel::platform {

bool isCancellation(const std::exception_ptr& error) noexcept {
    if (!error) return false;
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        return e.code() == asio::error::operation_aborted ||
               e.code() == std::errc::operation_canceled;
    } catch (...) {
        return false;
    }
}

void reportUnexpected(std::string_view where, const std::exception_ptr& error) noexcept {
    // stdio rather than iostreams: callable while other threads write, and it never throws.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvel: unexpected exception in a %.*s: %s\n",
                     static_cast<int>(where.size()), where.data(), e.what());
    } catch (...) {
        std::fprintf(stderr, "korvel: unexpected exception in a %.*s\n",
                     static_cast<int>(where.size()), where.data());
    }
}

void TaskHandle::cancel() const {
    if (!state_ || state_->cancelled.exchange(true)) return;
    // Cancellation signals are not thread-safe; emit on the task's own strand.
    asio::post(state_->strand,
               [state = state_] { state->signal.emit(asio::cancellation_type::all); });
}

}  // namespace korvel::platform
