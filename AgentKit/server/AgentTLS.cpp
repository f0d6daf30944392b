// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/server/AgentTLS.h"

#include "AgentKit/pairing/AgentPairing.h"

namespace korvel::AgentTLS {

platform::NetworkParameters parameters(std::span<const std::uint8_t, 32> key,
                                       std::chrono::milliseconds handshakeTimeout) {
    platform::TLSPSKOptions tls;
    tls.identity = std::string(AgentPairing::identity);
    tls.key.assign(key.begin(), key.end());
    // This suite name covers TLS 1.2 only. OpenSSL picks TLS 1.3 suites from a separate setting,
    // so without the version cap below a handshake could settle on a suite this list does not
    // name.
    tls.cipherList = "PSK-AES128-GCM-SHA256";
    tls.maxVersion = platform::TLSVersion::tls1_2;
    tls.handshakeTimeout = handshakeTimeout;
    return platform::NetworkParameters::tlsPSK(std::move(tls),
                                               platform::TCPOptions{.keepAlive = true});
}

}  // namespace korvel::AgentTLS
