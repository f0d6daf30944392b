// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "Common/errors/Expected.h"
#include "platform/net/ConnectionState.h"
#include "platform/net/NetworkEndpoint.h"
#include "platform/net/NetworkError.h"
#include "platform/net/NetworkParameters.h"
#include "platform/net/StreamTransport.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/Task.h"

#include <asio/awaitable.hpp>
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
#include <span>
#include <vector>

namespace korvel::platform {

// One TCP or TLS-over-TCP connection, outgoing (created here) or accepted by a Listener.
//
// Install the state handler and start it on a serial queue; every state change runs on that
// queue. Receives and sends are awaited by coroutines, on any executor, and may begin before
// the connection is ready (they wait for it). A send returns once its bytes are queued and the
// queue holds at most the parameters' `sendQueueLimit` bytes; while a peer does not read, the
// queue stays full and the next send waits, so such a peer never makes this process grow. The
// connection closes its socket when cancelled, when it fails and when it is destroyed.
class Connection : public std::enable_shared_from_this<Connection> {
  public:
    using StateHandler = std::function<void(const ConnectionState&)>;

    // What one receive brought: the bytes (none at the end), and whether the peer has finished
    // sending (nothing more will come).
    struct Received {
        std::vector<std::uint8_t> bytes;
        bool isComplete = false;
    };

    // An outgoing connection to a host and port, or to any of several (NetworkEndpoint::anyOf);
    // nothing happens until start(). Host names are resolved on the runtime's worker pool when
    // it starts; every address is tried, in order, the next one beside the one before after
    // platform::attemptDelay (attemptInTurn).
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

    // Reads at least `minimum` (at least 1) and at most `maximum` bytes, or what came before
    // the peer finished. The error of a failed or cancelled connection (ECANCELED).
    asio::awaitable<Expected<Received, NetworkError>> receive(std::size_t minimum,
                                                              std::size_t maximum);
    // Queues `content` as one complete message; messages leave in the order they were queued.
    // Returns once the queue has room again (at once while it holds at most sendQueueLimit
    // bytes), or with the connection's error.
    // The bytes are copied before the first suspension.
    asio::awaitable<Expected<void, NetworkError>> send(std::span<const std::uint8_t> content);
    // Returns once everything queued has been handed to the kernel, or with the connection's
    // error.
    asio::awaitable<Expected<void, NetworkError>> flush();
    // Closes the connection: the state becomes cancelled once, pending receives and sends
    // complete with ECANCELED. A TLS session ends with close_notify and a FIN after what is
    // still queued has left. Idempotent; callable from any thread.
    void cancel();
    // Cancels as cancel() does and returns once the socket is closed: after close_notify and
    // the FIN have left and the peer has closed as well, or after `linger`.
    asio::awaitable<void> closeGracefully(std::chrono::milliseconds linger);

  private:
    friend class Listener;
    using ReceiveCompletion = std::function<void(Expected<Received, NetworkError>)>;
    using SendCompletion = std::function<void(Expected<void, NetworkError>)>;
    struct PendingReceive {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
    };
    struct PendingSend {
        std::shared_ptr<const std::vector<std::uint8_t>> content;
        SendCompletion completion;  // set while the sender waits for room, or for a flush
        bool isFlush = false;
    };

    Connection(NetworkEndpoint endpoint, NetworkParameters parameters, Runtime& runtime);

    // A connection the listener accepted from `remote`; its TLS handshake runs when it is
    // started.
    static std::shared_ptr<Connection> accepted(asio::ip::tcp::socket socket,
                                                const asio::ip::tcp::endpoint& remote,
                                                NetworkParameters parameters,
                                                std::shared_ptr<asio::ssl::context> tlsContext,
                                                Runtime& runtime);

    // Everything below runs on the queue.
    void begin();
    static asio::awaitable<void> resolveAndConnect(
        std::weak_ptr<Connection> weak, const std::vector<NetworkEndpoint::HostPort>& targets,
        Runtime& runtime);
    void becomeConnected(asio::ip::tcp::socket socket);
    void becomeConnected();
    void handshake();
    void startHandshakeTimer();
    void setState(ConnectionState state);
    void fail(NetworkError error);
    void finishCancel(std::chrono::milliseconds linger);
    void closeTransport();
    bool isTerminal() const;
    void addReceive(PendingReceive receive);
    void addSend(PendingSend send);
    void pumpReceives();
    void pumpSends();
    void releaseWaitingSenders();
    NetworkError terminalError() const;
    template <class F>
    void onQueue(F work);
    // The same, at once when the caller is already on the queue: for steps whose completions
    // are posted anyway, so that running them inline cannot re-enter the caller.
    template <class F>
    void nowOrOnQueue(F work);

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
    std::shared_ptr<asio::ssl::context> tlsContext_;
    TaskHandle connecting_;
    // An accepted socket waits here until start() gives it a queue.
    std::optional<asio::ip::tcp::socket> acceptedSocket_;
    std::unique_ptr<asio::steady_timer> handshakeTimer_;
    std::deque<PendingReceive> receives_;
    std::optional<PendingReceive> receiveInFlight_;
    bool peerFinished_ = false;
    std::deque<PendingSend> sends_;  // the front one is being written while sendInFlight_
    bool sendInFlight_ = false;
    std::size_t queuedBytes_ = 0;
};

}  // namespace korvel::platform
