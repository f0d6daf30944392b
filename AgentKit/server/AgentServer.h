// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/registry/RequestRegistry.h"
#include "AgentKit/registry/ToolkitSwitch.h"
#include "AgentKit/server/AgentServerStatus.h"
#include "AgentKit/server/AgentTLS.h"
#include "AgentKit/server/RequestOutcome.h"
#include "platform/runtime/Runtime.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace korvel {

// The agent's network face: a TLS-PSK listener keyed by the pairing code, advertised by DNS-SD
// under the agent's name, with one request session per accepted connection. Status changes go
// to `onChange` on the server's queue ("AgentKit.Server").
class AgentServer {
  public:
    using Status = AgentServerStatus;

    // Whether the DNS-SD advertisement is up, and under which name (after collisions, the
    // daemon's alternative name), or why not.
    struct Advertisement {
        bool isAdvertised = false;
        std::string name;
        std::string problem;
        bool operator==(const Advertisement&) const = default;
    };

    struct Options {
        // The request kinds the sessions run besides hello and cancel (agentRequests() for the
        // agent's own).
        RequestRegistry requests;
        // Whether the toolkit kinds of `requests` are answered, read for every hello and request
        // (shared with the owner, who flips it); none: never.
        std::shared_ptr<const ToolkitSwitch> toolkit;
        std::uint16_t preferredPort = 5033;  // 0 lets the system choose at once
        bool advertise = true;
        std::function<void(const Advertisement&)> onAdvertisement;  // on the server's queue
        // Connections that have not proved the key by then are closed.
        std::chrono::milliseconds handshakeTimeout = AgentTLS::handshakeTimeout;
        // A connection whose handshake failed (wrong key, time-out, broken TLS); on the server's
        // queue. Not for connections cancelled by a stop.
        std::function<void()> onHandshakeFailed;
        // Each request of a registered kind once it has ended (Session); on the server's queue.
        RequestEndCallback onRequestEnded;
    };

    // Derives the key from `code`; throws AgentError::invalidCode (as AgentErrorException)
    // when the code is not valid. Nothing is started yet. The listener, the connections and
    // the server's queue live on `runtime`.
    static std::shared_ptr<AgentServer> create(platform::Runtime& runtime, std::string name,
                                               const std::string& code, Options options,
                                               std::function<void(const Status&)> onChange);

    virtual ~AgentServer() = default;

    // Starts listening on the preferred port; throws platform::NetworkException when the
    // listener cannot be created. Later failures arrive as status changes.
    virtual void start() = 0;
    // Stops asynchronously: listener cancelled, every session's connection cancelled.
    virtual void stop() = 0;
    // The bound port, read on the server's queue.
    virtual std::optional<std::uint16_t> port() = 0;
    virtual const std::string& name() const = 0;
};

}  // namespace korvel
