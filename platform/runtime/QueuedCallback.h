// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/SerialQueue.h"

#include <functional>
#include <memory>
#include <utility>

namespace korvel::platform {

// Hands values from a foreign thread (such as Avahi's event loop) to an owner's handler on the
// owner's serial queue, in order. After cancel() no further handler call starts, so values
// still queued for a dropped owner do nothing. cancel() must not race with deliver().
template <class T>
class QueuedCallback {
  public:
    QueuedCallback(SerialQueue queue, std::function<void(const T&)> handler)
        : queue_(std::move(queue)),
          handler_(std::make_shared<std::function<void(const T&)>>(std::move(handler))) {}

    void deliver(T value) const {
        queue_.post([weak = std::weak_ptr(handler_), value = std::move(value)] {
            if (auto handler = weak.lock()) (*handler)(value);
        });
    }

    void cancel() { handler_.reset(); }

  private:
    SerialQueue queue_;
    std::shared_ptr<std::function<void(const T&)>> handler_;
};

}  // namespace korvel::platform
