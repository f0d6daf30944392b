// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform {

enum class TLSVersion { tls1_2, tls1_3 };

// TLS authenticated by one pre-shared key, without certificates. Both ends must agree on the
// identity, the key and a common cipher suite.
struct TLSPSKOptions {
    std::string identity;
    std::vector<std::uint8_t> key;
    std::string cipherList;                // OpenSSL cipher-list syntax for TLS 1.2 and below
    std::optional<TLSVersion> maxVersion;  // nothing: the library's highest
    // A connection whose handshake has not finished this long after the TCP connection was made
    // fails with ETIMEDOUT; zero waits for ever.
    std::chrono::milliseconds handshakeTimeout{0};

    bool operator==(const TLSPSKOptions&) const = default;
};

struct TCPOptions {
    bool keepAlive = false;

    bool operator==(const TCPOptions&) const = default;
};

// How a connection or listener talks: plain TCP, or TLS over TCP.
struct NetworkParameters {
    // The bytes a connection queues for a peer that does not read them before a send waits.
    static constexpr std::size_t defaultSendQueueLimit = 256 * 1024;

    std::optional<TLSPSKOptions> tls;
    TCPOptions tcp;
    std::size_t sendQueueLimit = defaultSendQueueLimit;

    static NetworkParameters plainTCP(TCPOptions tcp = {}) { return {std::nullopt, tcp}; }
    static NetworkParameters tlsPSK(TLSPSKOptions tls, TCPOptions tcp = {}) {
        return {std::move(tls), tcp, defaultSendQueueLimit};
    }

    bool operator==(const NetworkParameters&) const = default;
};

}  // namespace korvel::platform
