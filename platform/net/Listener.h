// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"
#include "platform/net/Connection.h"
#include "platform/net/ConnectionState.h"
#include "platform/net/NetworkParameters.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace korvel::platform {

// Accepts TCP or TLS-over-TCP connections on every local address: IPv6 with IPv4-mapped
// addresses where the host has IPv6, plain IPv4 otherwise.
//
// Install the handlers, then start it on a serial queue; both handlers run there. Binding happens
// at start, so a port in use shows as failed(EADDRINUSE). Every accepted connection is handed over
// not yet started; whoever takes it starts it (which runs its TLS handshake). A connection nobody
// takes is closed.
class Listener : public std::enable_shared_from_this<Listener> {
  public:
    using StateHandler = std::function<void(const ListenerState&)>;
    using NewConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

    static constexpr std::uint16_t anyPort = 0;

    // Throws NetworkException when the parameters cannot be used (TLS options OpenSSL refuses).
    static std::shared_ptr<Listener> create(NetworkParameters parameters, std::uint16_t port,
                                            Runtime& runtime);
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Install before start().
    void setStateHandler(StateHandler handler);
    void setNewConnectionHandler(NewConnectionHandler handler);

    void start(const SerialQueue& queue);
    // Closes the listening socket; the state becomes cancelled once. Idempotent, any thread.
    void cancel();

    // The bound port, known from the ready state on; readable from any thread.
    std::optional<std::uint16_t> port() const;

  private:
    Listener(NetworkParameters parameters, std::uint16_t port, Runtime& runtime,
             std::shared_ptr<asio::ssl::context> tlsContext);

    // On the queue.
    void begin();
    Expected<void, NetworkError> bindAndListen();
    void acceptNext();
    void acceptAfterPause();
    void setState(ListenerState state);
    void fail(NetworkError error);
    void finishCancel();
    bool isTerminal() const;

    NetworkParameters parameters_;
    std::uint16_t requestedPort_;
    Runtime& runtime_;
    std::shared_ptr<asio::ssl::context> tlsContext_;

    std::optional<SerialQueue> queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelRequested_{false};
    std::atomic<std::uint16_t> boundPort_{0};

    // Owned by the queue once started.
    StateHandler stateHandler_;
    NewConnectionHandler newConnectionHandler_;
    ListenerState state_;
    std::shared_ptr<asio::ip::tcp::acceptor> acceptor_;
    std::shared_ptr<asio::steady_timer> pause_;
};

}  // namespace korvel::platform
