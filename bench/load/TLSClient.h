// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/pairing/AgentPairing.h"

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace korvel::bench {

// A blocking TCP socket to 127.0.0.1 with send and receive timeouts, closed on destruction.
class LoopbackSocket {
  public:
    // Nothing when the connection is refused or times out.
    static std::optional<LoopbackSocket> connect(std::uint16_t port,
                                                 std::chrono::milliseconds timeout);
    LoopbackSocket(LoopbackSocket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LoopbackSocket& operator=(LoopbackSocket&& other) noexcept;
    ~LoopbackSocket();

    int fd() const { return fd_; }
    bool sendAll(std::string_view bytes);
    // Whether the peer closed the connection (end or reset) within `timeout`.
    bool peerClosedWithin(std::chrono::milliseconds timeout);

  private:
    explicit LoopbackSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The client half of an agent connection, as every client must speak it: TLS 1.2 with
// PSK-AES128-GCM-SHA256 under the pairing identity, no session reuse, so that every connection
// is a full handshake.
class PSKClientContext {
  public:
    explicit PSKClientContext(AgentPairing::Key key);
    SSL_CTX* get() const { return context_.get(); }
    const AgentPairing::Key& key() const { return key_; }

  private:
    struct Free {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    AgentPairing::Key key_;
    std::unique_ptr<SSL_CTX, Free> context_;
};

// The first bytes of a real ClientHello of `context` (at most `length` of them).
std::string clientHelloPrefix(const PSKClientContext& context, std::size_t length);

// One TLS-PSK connection over a LoopbackSocket.
class TLSClient {
  public:
    // Runs the handshake on `socket`; nothing when it fails.
    static std::unique_ptr<TLSClient> handshake(const PSKClientContext& context,
                                                LoopbackSocket socket);
    static std::unique_ptr<TLSClient> connect(const PSKClientContext& context, std::uint16_t port);
    ~TLSClient();
    TLSClient(const TLSClient&) = delete;
    TLSClient& operator=(const TLSClient&) = delete;

    bool sendLine(std::string_view line);
    // Sends `lines` (each ending in a newline) in one write.
    bool sendBlock(std::string_view lines);
    // Reads what has arrived without waiting for more; the number of complete lines, and of
    // those holding `text`, are added to the counters. False when the connection ended.
    bool drainLines(std::string_view text, std::size_t& lines, std::size_t& matching);
    // The next line without its newline; nothing on error, end or timeout.
    std::optional<std::string> readLine();
    // Sends close_notify (the socket closes with the object).
    void shutdown();

  private:
    struct Free {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    TLSClient(LoopbackSocket socket, std::unique_ptr<SSL, Free> ssl)
        : socket_(std::move(socket)), ssl_(std::move(ssl)) {}

    LoopbackSocket socket_;
    std::unique_ptr<SSL, Free> ssl_;
    std::string pending_;
};

}  // namespace korvel::bench
