// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/runtime/SerialQueue.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <openssl/ssl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace korvel::platform {

// The byte stream under a Connection: a non-blocking TCP socket, with TLS on top when a context
// is given. OpenSSL works on the socket itself; the transport only waits for readiness, so an
// idle connection holds no buffers: OpenSSL releases its record buffers when they are empty, and
// a read holds only the bytes that have arrived. A server-side TLS session is not even created
// before the client's first bytes arrive.
//
// Every call and every completion runs on the serial queue given at creation. Operations hold
// the transport, so it outlives them; at most one read and one write may be in flight.
class StreamTransport : public std::enable_shared_from_this<StreamTransport> {
  public:
    using Socket = asio::ip::tcp::socket;
    using Completion = std::function<void(std::error_code)>;
    using ReadCompletion = std::function<void(std::error_code, std::vector<std::uint8_t>)>;

    StreamTransport(Socket socket, std::shared_ptr<asio::ssl::context> tls,
                    SerialQueue::Executor queue);
    ~StreamTransport();
    StreamTransport(const StreamTransport&) = delete;
    StreamTransport& operator=(const StreamTransport&) = delete;

    Socket& socket() { return socket_; }
    bool usesTLS() const { return tlsContext_ != nullptr; }

    // The TLS handshake in the given role. Errors: the OpenSSL error, asio::error::eof or
    // asio::ssl::error::stream_truncated when the peer closed, a system error otherwise.
    void handshake(bool asServer, Completion completion);
    // At least `minimum` (≥ 1) and at most `maximum` bytes. On an error or the end of the
    // stream the bytes read so far come with it: asio::error::eof after the peer's close_notify
    // or FIN, asio::ssl::error::stream_truncated for a FIN without close_notify.
    void read(std::size_t minimum, std::size_t maximum, ReadCompletion completion);
    // All of `bytes`.
    void write(std::shared_ptr<const std::vector<std::uint8_t>> bytes, Completion completion);

    // Ends the connection so that the peer sees an orderly end, never a reset: operations in
    // flight end with operation_aborted, close_notify (after a completed handshake) and FIN
    // go out, and whatever the peer still sends is read and dropped until it closes too or
    // `linger` has passed. Only then is the socket closed: the kernel answers a close with
    // unread bytes by a reset. Idempotent; close() after it cuts the wait short.
    // `onClosed` runs on the queue once the socket is closed (at once when it already is).
    void closeGracefully(std::chrono::milliseconds linger, std::function<void()> onClosed = {});
    // Closes at once; operations in flight end with operation_aborted.
    void close();

  private:
    enum class Step { done, wantRead, wantWrite, failed };
    struct ReadOperation;
    struct WriteOperation;

    bool ensureSession(bool asServer, std::error_code& error);
    // Whether the peer's first bytes have arrived; looks without taking them.
    bool hasBytesWaiting();
    Step classify(int result, int savedErrno, std::error_code& error);
    void continueHandshake(Completion completion);
    void continueRead(std::shared_ptr<ReadOperation> operation);
    void continueWrite(std::shared_ptr<WriteOperation> operation);
    Step readOnce(std::uint8_t* data, std::size_t length, std::size_t& count,
                  std::error_code& error);
    Step writeOnce(const std::uint8_t* data, std::size_t length, std::size_t& count,
                   std::error_code& error);
    template <class Handler>
    void waitFor(Socket::wait_type what, Handler handler);
    // Reads and drops what the peer sent; closes and returns true once the peer has closed.
    bool drainAvailable();
    // Drains whenever the socket becomes readable, until the peer closes.
    void drainUntilClosed();

    std::shared_ptr<asio::ssl::context> tlsContext_;  // outlives the session
    SSL* ssl_ = nullptr;
    bool established_ = false;
    Socket socket_;
    SerialQueue::Executor queue_;
    bool closing_ = false;
    std::unique_ptr<asio::steady_timer> lingerTimer_;
    std::vector<std::function<void()>> onClosed_;
};

}  // namespace korvel::platform
