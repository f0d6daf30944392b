// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <utility>

namespace korvel {

// The error of the agent protocol on both ends; its description is the text the user sees.
class AgentError {
  public:
    enum class Code { connectionFailed, remote, invalidCode, closed };

    // The connection could not be made or broke; `text` describes why.
    static AgentError connectionFailed(std::string text) {
        return AgentError(Code::connectionFailed, std::move(text));
    }
    // The agent answered with an error event carrying `message`.
    static AgentError remote(std::string message) {
        return AgentError(Code::remote, std::move(message));
    }
    static AgentError invalidCode() { return AgentError(Code::invalidCode, {}); }
    static AgentError closed() { return AgentError(Code::closed, {}); }

    Code code() const { return code_; }
    // The payload of connectionFailed and remote; empty for the others.
    const std::string& payload() const { return payload_; }
    std::string description() const;

    bool operator==(const AgentError&) const = default;

  private:
    AgentError(Code code, std::string payload) : code_(code), payload_(std::move(payload)) {}

    Code code_;
    std::string payload_;
};

}  // namespace korvel
