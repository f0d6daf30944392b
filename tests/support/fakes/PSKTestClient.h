// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::test {

// A blocking TLS-PSK client made directly with OpenSSL, for tests that must see exactly how a
// server ends a connection. It keeps OpenSSL's strict default: a connection closed without
// close_notify is a truncation, an error, as careful clients treat it.
class PSKTestClient {
  public:
    // How the server ended the connection.
    enum class End { closeNotify, truncated, reset, stillOpen, otherError };

    // Connects to 127.0.0.1:`port` and completes the handshake (TLS 1.2,
    // PSK-AES128-GCM-SHA256); nothing when either fails.
    static std::unique_ptr<PSKTestClient> connect(std::uint16_t port, std::vector<std::uint8_t> key,
                                                  std::string identity);
    ~PSKTestClient();
    PSKTestClient(const PSKTestClient&) = delete;
    PSKTestClient& operator=(const PSKTestClient&) = delete;

    bool send(std::string_view bytes);
    // Sends close_notify; the connection stays open for reading the server's answer.
    void sendCloseNotify();
    // The next line without its newline; nothing on an end, an error or after `timeout`.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads and drops everything until the server ends the connection or `timeout` passes.
    // closeNotify only when close_notify came and the TCP stream then ended without a reset.
    End waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // What the PSK callback hands to OpenSSL.
    struct Credentials {
        std::vector<std::uint8_t> key;
        std::string identity;
    };

  private:
    PSKTestClient(int descriptor, SSL_CTX* context, SSL* ssl, std::unique_ptr<Credentials> psk);
    void setTimeout(std::chrono::milliseconds timeout);

    int descriptor_;
    SSL_CTX* context_;
    SSL* ssl_;
    std::unique_ptr<Credentials> credentials_;
    std::string pending_;
};

const char* toString(PSKTestClient::End end);

}  // namespace korvel::test
