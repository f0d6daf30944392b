// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/net/NetworkError.h"

#include <asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace korvel::platform {

// Resolves a host name or numeric address and a port to TCP endpoints, in the resolver's order.
// Blocks in getaddrinfo: call it on the worker pool, never on a serial queue.
std::variant<std::vector<asio::ip::tcp::endpoint>, NetworkError> resolveTCPHost(
    const std::string& host, std::uint16_t port);

}  // namespace korvel::platform
