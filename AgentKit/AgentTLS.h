#pragma once

#include "platform/NetworkParameters.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace korvel::AgentTLS {

// The pre-shared-key identity every agent and every client present.
inline constexpr std::string_view identity = "tatrqn-jvafe";

// The connection parameters of an agent connection, for the server and the client alike, so that
// both ends agree: TLS 1.2 at most, the one suite TLS_PSK_WITH_AES_128_GCM_SHA256 with `key`
// under `identity`, TCP keep-alive on.
platform::NetworkParameters parameters(std::span<const std::uint8_t, 32> key);

}  // namespace korvel::AgentTLS
