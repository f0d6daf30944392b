// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentError.h"

#include <stdexcept>

namespace korvel {

// Carries an AgentError where an operation can only fail by throwing (a constructor, a
// start-up step); what() is the error's user-visible description.
class AgentErrorException : public std::runtime_error {
  public:
    explicit AgentErrorException(AgentError error)
        : std::runtime_error(error.description()), error_(std::move(error)) {}
    const AgentError& error() const { return error_; }

  private:
    AgentError error_;
};

}  // namespace korvel
