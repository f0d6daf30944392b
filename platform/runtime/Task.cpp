#include "platform/runtime/Task.h"

#include <asio/post.hpp>

namespace korvel::platform {

void TaskHandle::cancel() const {
    if (!state_ || state_->cancelled.exchange(true)) return;
    // Cancellation signals are not thread-safe; emit on the task's own strand.
    asio::post(state_->strand,
               [state = state_] { state->signal.emit(asio::cancellation_type::all); });
}

}  // namespace korvel::platform
