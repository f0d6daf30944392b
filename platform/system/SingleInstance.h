// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/SerialQueue.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace korvel::platform {

// Makes a program a single instance per user. The first instance binds an abstract local
// socket named after the application and the user; a later start finds the name taken, asks
// the first instance to show itself and learns that it should exit. Only connections from the
// same user are heeded.
class SingleInstance {
  public:
    enum class Role {
        primary,    // this process is the instance; show requests arrive through the callback
        secondary,  // another instance runs and was asked to show itself (or did not answer in
                    // time)
    };

    // `onShow` runs on `queue` whenever a later start asks this instance to show itself.
    SingleInstance(std::string applicationId, SerialQueue queue, std::function<void()> onShow,
                   std::chrono::milliseconds answerTimeout = std::chrono::seconds(3));
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const { return role_; }
    // True when a secondary start got the running instance's acknowledgement in time.
    bool acknowledged() const { return acknowledged_; }

    // The abstract socket name used for an application and user; exposed for tests.
    static std::string socketName(const std::string& applicationId, unsigned uid);

  private:
    struct Server;
    Role role_ = Role::primary;
    bool acknowledged_ = false;
    std::shared_ptr<Server> server_;
};

}  // namespace korvel::platform
