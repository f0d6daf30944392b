// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/net/NetworkError.h"

#include <optional>

namespace korvel::platform {

// The life of a connection as its state handler sees it:
// setup → preparing → ready → failed(error) / cancelled; failed → cancelled on cancel().
// `waiting` belongs to the interface for layers that retry a connect later; this layer does not
// retry and reports every connect failure as `failed`.
struct ConnectionState {
    enum class Kind { setup, preparing, ready, waiting, failed, cancelled };

    Kind kind = Kind::setup;
    std::optional<NetworkError> error;  // with waiting and failed

    static ConnectionState of(Kind kind) { return {kind, std::nullopt}; }
    static ConnectionState failed(NetworkError error) { return {Kind::failed, std::move(error)}; }

    bool operator==(const ConnectionState&) const = default;
};

// The life of a listener: setup → ready (bound port known) → failed(error) / cancelled.
struct ListenerState {
    enum class Kind { setup, ready, failed, cancelled };

    Kind kind = Kind::setup;
    std::optional<NetworkError> error;  // with failed

    static ListenerState of(Kind kind) { return {kind, std::nullopt}; }
    static ListenerState failed(NetworkError error) { return {Kind::failed, std::move(error)}; }

    bool operator==(const ListenerState&) const = default;
};

}  // namespace korvel::platform
