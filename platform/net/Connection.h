// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/net/ConnectionState.h"
#include "platform/net/NetworkEndpoint.h"
#include "platform/net/NetworkError.h"
#include "platform/net/NetworkParameters.h"
#include "platform/net/StreamTransport.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"

#include <asio/ip/tcp.hpp>
#include <asio/ssl/context.hpp>
#include <asio/steady_timer.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace korvel::platform {

// One TCP or TLS-over-TCP connection, outgoing (created here) or accepted by a Listener.
//
// Configure it (state handler, first receives and sends) and then start it on a serial queue;
// every handler and completion runs on that queue, one at a time. After start() the operations
// may be called from any thread. Receives and sends issued before the connection is ready wait
// for it. The connection closes its socket when cancelled, when it fails and when it is
// destroyed; completions still pending when it is destroyed are dropped with it.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using StateHandler = std::function<void(const ConnectionState&)>;
    // Exactly one call per receive: the bytes read (nothing on error or end), whether the peer
    // has finished sending, and the error, if any.
    using ReceiveCompletion =
        std::function<void(std::optional<std::vector<std::uint8_t>> content, bool isComplete,
                           std::optional<NetworkError> error)>;
    using SendCompletion = std::function<void(std::optional<NetworkError> error)>;

    // An outgoing connection; nothing happens until start(). Host names are resolved on the
    // runtime's worker pool when it starts.
    static std::shared_ptr<Connection> create(NetworkEndpoint endpoint,
                                              NetworkParameters parameters, Runtime& runtime);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The remote endpoint: the one connected to, or the peer's address of an accepted one.
    const NetworkEndpoint& endpoint() const { return endpoint_; }
    const NetworkParameters& parameters() const { return parameters_; }

    // Install before start().
    void setStateHandler(StateHandler handler);
    // Starts connecting (or, for an accepted connection, the TLS handshake) on `queue`. Once.
    void start(const SerialQueue& queue);

    // Reads at least `minimum` (at least 1) and at most `maximum` bytes.
    void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion);
    // Sends `content` as one complete message; sends leave in the order they were issued.
    void send(std::vector<std::uint8_t> content, SendCompletion completion = {});
    // Closes the connection: the state becomes cancelled once, pending receives and sends
    // complete with ECANCELED and without data. Idempotent; callable from any thread.
    void cancel();

  private:
    friend class Listener;
    struct PendingReceive {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
    };
    struct PendingSend {
        std::vector<std::uint8_t> content;
        SendCompletion completion;
    };

    Connection(NetworkEndpoint endpoint, NetworkParameters parameters, Runtime& runtime);

    // A connection the listener accepted; its TLS handshake runs when it is started.
    static std::shared_ptr<Connection> accepted(asio::ip::tcp::socket socket,
                                                NetworkParameters parameters,
                                                std::shared_ptr<asio::ssl::context> tlsContext,
                                                Runtime& runtime);

    // Everything below runs on the queue.
    void begin();
    void resolveAndConnect();
    void connectTo(const std::vector<asio::ip::tcp::endpoint>& endpoints);
    void becomeConnected();
    void handshake();
    void startHandshakeTimer();
    void setState(ConnectionState state);
    void fail(NetworkError error);
    void finishCancel();
    void closeTransport();
    bool isTerminal() const;
    void pumpReceives();
    void pumpSends();
    void completeReceive(PendingReceive receive, std::optional<std::vector<std::uint8_t>> content,
                         bool isComplete, std::optional<NetworkError> error);
    NetworkError terminalError() const;
    template <class F>
    void onQueue(F work);

    NetworkEndpoint endpoint_;
    NetworkParameters parameters_;
    Runtime& runtime_;
    bool isIncoming_ = false;

    std::optional<SerialQueue> queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelRequested_{false};

    // Owned by the queue once started.
    StateHandler stateHandler_;
    ConnectionState state_;
    std::shared_ptr<StreamTransport> transport_;
    // An accepted socket waits here until start() gives it a queue.
    std::optional<asio::ip::tcp::socket> acceptedSocket_;
    std::shared_ptr<asio::ssl::context> tlsContext_;
    std::unique_ptr<asio::steady_timer> handshakeTimer_;
    std::deque<PendingReceive> receives_;
    std::optional<PendingReceive> receiveInFlight_;
    bool peerFinished_ = false;
    std::deque<PendingSend> sends_;
    std::optional<PendingSend> sendInFlight_;
};

}  // namespace korvel::platform
