// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/net/NetworkParameters.h"

#include <chrono>
#include <cstdint>
#include <span>

namespace korvel::AgentTLS {

// A connection that has not finished its handshake within this time is closed.
inline constexpr std::chrono::milliseconds handshakeTimeout = std::chrono::seconds(10);

// The connection parameters of an agent connection, for the server and the client alike, so that
// both ends agree: TLS 1.2 at most, the one suite TLS_PSK_WITH_AES_128_GCM_SHA256 with `key`
// under AgentPairing::identity, TCP keep-alive on, and a bounded handshake.

platform::NetworkParameters parameters(
    std::span<const std::uint8_t, 32> key,
    std::chrono::milliseconds handshakeTimeout = AgentTLS::handshakeTimeout);

}  // namespace korvel::AgentTLS
