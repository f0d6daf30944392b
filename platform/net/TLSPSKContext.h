// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/net/NetworkParameters.h"

#include <asio/ssl/context.hpp>

#include <memory>

namespace korvel::platform {

enum class TLSRole { client, server };

// Builds the OpenSSL context for one side of a TLS-PSK connection. The server accepts only the
// configured identity and rejects every other one. Throws NetworkException with a TLS error when
// OpenSSL refuses the options (an unknown cipher list, for example).
std::shared_ptr<asio::ssl::context> makeTLSPSKContext(const TLSPSKOptions& options, TLSRole role);

}  // namespace korvel::platform
