#pragma once

#include "platform/net/NetworkParameters.h"

#include <cstdint>
#include <span>

namespace korvel::AgentTLS {

// The connection parameters of an agent connection, for the server and the client alike, so that
// both ends agree: TLS 1.2 at most, the one suite TLS_PSK_WITH_AES_128_GCM_SHA256 with `key`
// under AgentPairing::identity, TCP keep-alive on.
platform::NetworkParameters parameters(std::span<const std::uint8_t, 32> key);

}  // namespace korvel::AgentTLS
