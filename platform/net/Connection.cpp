// SPDX-License-Identifier: Apache-2.0
#include "platform/net/Connection.h"

#include "platform/net/HostResolution.h"
#include "platform/net/TLSPSKContext.h"

#include <asio/bind_executor.hpp>
#include <asio/connect.hpp>
#include <asio/ssl/error.hpp>

#include <netdb.h>
#include <algorithm>
#include <cerrno>
#include <variant>

namespace korvel::platform {

namespace {

bool isEndOfStream(const std::error_code& error) {
    // A TLS peer that closes TCP without close_notify ends the stream all the same; the framing
    // above this layer notices a cut-off message by itself.
    return error == asio::error::eof || error == asio::ssl::error::stream_truncated;
}

NetworkError handshakeError(const std::error_code& error) {
    if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
        return NetworkError::tls(error.value(),
                                 "the peer closed the connection during the TLS handshake");
    }
    if (error.category() == asio::error::get_system_category())
        return NetworkError::posix(error.value());
    return NetworkError::tls(error.value(), error.message());
}

// How long a connection that the peer stops using is still read from after our close_notify and
// FIN, so that the close stays orderly for a peer that is just answering with its own.
constexpr auto kCloseLinger = std::chrono::seconds(3);

}  // namespace

Connection::Connection(NetworkEndpoint endpoint, NetworkParameters parameters, Runtime& runtime)
    : endpoint_(std::move(endpoint)), parameters_(std::move(parameters)), runtime_(runtime) {}

std::shared_ptr<Connection> Connection::create(NetworkEndpoint endpoint,
                                               NetworkParameters parameters, Runtime& runtime) {
    return std::shared_ptr<Connection>(
        new Connection(std::move(endpoint), std::move(parameters), runtime));
}

std::shared_ptr<Connection> Connection::accepted(asio::ip::tcp::socket socket,
                                                 NetworkParameters parameters,
                                                 std::shared_ptr<asio::ssl::context> tlsContext,
                                                 Runtime& runtime) {
    std::error_code error;
    auto remote = socket.remote_endpoint(error);
    auto endpoint = NetworkEndpoint::hostPort(error ? std::string() : remote.address().to_string(),
                                              error ? 0 : remote.port());
    auto connection = std::shared_ptr<Connection>(
        new Connection(std::move(endpoint), std::move(parameters), runtime));
    connection->isIncoming_ = true;
    connection->acceptedSocket_.emplace(std::move(socket));
    connection->tlsContext_ = std::move(tlsContext);
    return connection;
}

Connection::~Connection() {
    // Operations still in flight hold the transport; closing it on the queue ends them there.
    // Before start() nothing can be in flight and the socket closes with this object.
    if (transport_ && started_) {
        queue_->post([transport = transport_] { transport->closeGracefully(kCloseLinger); });
    }
}

template <class F>
void Connection::onQueue(F work) {
    queue_->post([self = shared_from_this(), work = std::move(work)]() mutable { work(*self); });
}

void Connection::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void Connection::start(const SerialQueue& queue) {
    if (started_) return;
    queue_ = queue;
    started_ = true;
    onQueue([](Connection& self) { self.begin(); });
}

void Connection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
    PendingReceive receive{minimum, maximum, std::move(completion)};
    if (!started_) {
        receives_.push_back(std::move(receive));
        return;
    }
    onQueue([receive = std::move(receive)](Connection& self) mutable {
        self.receives_.push_back(std::move(receive));
        self.pumpReceives();
    });
}

void Connection::send(std::vector<std::uint8_t> content, SendCompletion completion) {
    PendingSend send{std::move(content), std::move(completion)};
    if (!started_) {
        sends_.push_back(std::move(send));
        return;
    }
    onQueue([send = std::move(send)](Connection& self) mutable {
        self.sends_.push_back(std::move(send));
        self.pumpSends();
    });
}

void Connection::cancel() {
    if (cancelRequested_.exchange(true)) return;
    // Not started yet: begin() sees the request and reports the cancellation on the queue.
    if (started_) onQueue([](Connection& self) { self.finishCancel(); });
}

void Connection::begin() {
    if (cancelRequested_) {
        finishCancel();
        return;
    }
    setState(ConnectionState::of(ConnectionState::Kind::preparing));
    if (isIncoming_) {
        transport_ = std::make_shared<StreamTransport>(std::move(*acceptedSocket_),
                                                       std::move(tlsContext_), queue_->executor());
        acceptedSocket_.reset();
        becomeConnected();
    } else {
        resolveAndConnect();
    }
}

void Connection::resolveAndConnect() {
    const auto* hostPort = endpoint_.asHostPort();
    if (!hostPort) {
        fail(NetworkError{NetworkError::Kind::dns, EAI_NONAME,
                          "no resolver for DNS-SD service endpoints is available"});
        return;
    }
    std::shared_ptr<asio::ssl::context> tlsContext;
    if (parameters_.tls) {
        try {
            tlsContext = makeTLSPSKContext(*parameters_.tls, TLSRole::client);
        } catch (const NetworkException& e) {
            fail(e.error());
            return;
        }
    }
    transport_ = std::make_shared<StreamTransport>(asio::ip::tcp::socket(runtime_.io()),
                                                   std::move(tlsContext), queue_->executor());

    // getaddrinfo blocks; it runs on the worker pool and the answer comes back to the queue.
    std::weak_ptr<Connection> weak = weak_from_this();
    runtime_.runOnWorker([weak, queue = *queue_, host = hostPort->host, port = hostPort->port] {
        auto result = resolveTCPHost(host, port);
        queue.post([weak, result = std::move(result)] {
            auto self = weak.lock();
            if (!self || self->isTerminal()) return;
            if (const auto* error = std::get_if<NetworkError>(&result)) {
                self->fail(*error);
            } else {
                self->connectTo(std::get<std::vector<asio::ip::tcp::endpoint>>(result));
            }
        });
    });
}

void Connection::connectTo(const std::vector<asio::ip::tcp::endpoint>& endpoints) {
    std::weak_ptr<Connection> weak = weak_from_this();
    auto transport = transport_;
    asio::async_connect(transport->socket(), endpoints,
                        asio::bind_executor(queue_->executor(),
                                            [weak, transport](std::error_code error, const auto&) {
                                                auto self = weak.lock();
                                                if (!self || self->isTerminal()) return;
                                                if (error) {
                                                    self->fail(NetworkError::from(error));
                                                } else {
                                                    self->becomeConnected();
                                                }
                                            }));
}

void Connection::becomeConnected() {
    std::error_code ignored;
    // Connected sockets start out blocking; the transport works on them without blocking.
    transport_->socket().non_blocking(true, ignored);
    if (parameters_.tcp.keepAlive) {
        transport_->socket().set_option(asio::socket_base::keep_alive(true), ignored);
    }
    if (transport_->usesTLS()) {
        handshake();
        return;
    }
    setState(ConnectionState::of(ConnectionState::Kind::ready));
    pumpReceives();
    pumpSends();
}

void Connection::handshake() {
    startHandshakeTimer();
    std::weak_ptr<Connection> weak = weak_from_this();
    transport_->handshake(isIncoming_, [weak](std::error_code error) {
        auto self = weak.lock();
        if (!self || self->isTerminal()) return;
        self->handshakeTimer_.reset();
        if (error) {
            self->fail(handshakeError(error));
            return;
        }
        self->setState(ConnectionState::of(ConnectionState::Kind::ready));
        self->pumpReceives();
        self->pumpSends();
    });
}

void Connection::startHandshakeTimer() {
    auto timeout = parameters_.tls->handshakeTimeout;
    if (timeout <= std::chrono::milliseconds::zero()) return;
    handshakeTimer_ = std::make_unique<asio::steady_timer>(runtime_.io());
    handshakeTimer_->expires_after(timeout);
    std::weak_ptr<Connection> weak = weak_from_this();
    handshakeTimer_->async_wait(
        asio::bind_executor(queue_->executor(), [weak](std::error_code error) {
            auto self = weak.lock();
            if (error || !self || self->isTerminal()) return;
            if (self->state_.kind == ConnectionState::Kind::ready) return;
            // A peer that connects and never completes its handshake holds a descriptor and
            // memory for nothing.
            self->fail(NetworkError::posix(ETIMEDOUT));
        }));
}

bool Connection::isTerminal() const {
    return state_.kind == ConnectionState::Kind::failed ||
           state_.kind == ConnectionState::Kind::cancelled;
}

NetworkError Connection::terminalError() const {
    if (state_.kind == ConnectionState::Kind::failed && state_.error) return *state_.error;
    return NetworkError::posix(ECANCELED);
}

void Connection::setState(ConnectionState state) {
    state_ = std::move(state);
    // A copy: the handler may drop the last outside reference to this connection, but every
    // caller on the queue holds one of its own for the duration.
    if (auto handler = stateHandler_) handler(state_);
}

void Connection::closeTransport() {
    handshakeTimer_.reset();
    if (transport_) transport_->close();
}

void Connection::fail(NetworkError error) {
    if (isTerminal()) return;
    closeTransport();
    setState(ConnectionState::failed(std::move(error)));
    pumpReceives();
    pumpSends();
}

void Connection::finishCancel() {
    if (state_.kind == ConnectionState::Kind::cancelled) return;
    // Our own decision to end the connection: the peer gets an orderly end (close_notify and
    // FIN), which a client tells apart from a failure.
    handshakeTimer_.reset();
    if (transport_) transport_->closeGracefully(kCloseLinger);
    setState(ConnectionState::of(ConnectionState::Kind::cancelled));
    pumpReceives();
    pumpSends();
}

void Connection::completeReceive(PendingReceive receive,
                                 std::optional<std::vector<std::uint8_t>> content, bool isComplete,
                                 std::optional<NetworkError> error) {
    if (receive.completion) receive.completion(std::move(content), isComplete, std::move(error));
}

void Connection::pumpReceives() {
    if (isTerminal() && receiveInFlight_) {
        auto receive = std::move(*receiveInFlight_);
        receiveInFlight_.reset();
        completeReceive(std::move(receive), std::nullopt, false, terminalError());
    }
    while (!receiveInFlight_ && !receives_.empty()) {
        if (!isTerminal() && state_.kind != ConnectionState::Kind::ready) return;
        auto receive = std::move(receives_.front());
        receives_.pop_front();
        if (isTerminal()) {
            completeReceive(std::move(receive), std::nullopt, false, terminalError());
            continue;
        }
        if (peerFinished_) {
            completeReceive(std::move(receive), std::nullopt, true, std::nullopt);
            continue;
        }
        std::size_t maximum = std::max<std::size_t>(1, receive.maximum);
        std::size_t minimum = std::clamp<std::size_t>(receive.minimum, 1, maximum);
        receiveInFlight_ = std::move(receive);

        auto transport = transport_;
        std::weak_ptr<Connection> weak = weak_from_this();
        transport->read(minimum, maximum,
                        [weak, transport](std::error_code error, std::vector<std::uint8_t> bytes) {
                            auto self = weak.lock();
                            if (!self || !self->receiveInFlight_)
                                return;  // already completed by cancel/fail
                            if (self->cancelRequested_) {
                                // Data that arrives after cancel() is never handed out.
                                self->finishCancel();
                                return;
                            }
                            auto receive = std::move(*self->receiveInFlight_);
                            self->receiveInFlight_.reset();
                            std::optional<std::vector<std::uint8_t>> content;
                            if (!bytes.empty()) content = std::move(bytes);
                            if (!error) {
                                self->completeReceive(std::move(receive), std::move(content), false,
                                                      std::nullopt);
                            } else if (isEndOfStream(error)) {
                                self->peerFinished_ = true;
                                self->completeReceive(std::move(receive), std::move(content), true,
                                                      std::nullopt);
                            } else {
                                auto failure = NetworkError::from(error);
                                self->completeReceive(std::move(receive), std::move(content), false,
                                                      failure);
                                self->fail(std::move(failure));
                                return;
                            }
                            self->pumpReceives();
                        });
    }
}

void Connection::pumpSends() {
    if (isTerminal() && sendInFlight_) {
        auto send = std::move(*sendInFlight_);
        sendInFlight_.reset();
        if (send.completion) send.completion(terminalError());
    }
    while (!sendInFlight_ && !sends_.empty()) {
        if (!isTerminal() && state_.kind != ConnectionState::Kind::ready) return;
        auto send = std::move(sends_.front());
        sends_.pop_front();
        if (isTerminal()) {
            if (send.completion) send.completion(terminalError());
            continue;
        }
        // The bytes belong to the operation, which may outlive this connection.
        auto content = std::make_shared<const std::vector<std::uint8_t>>(std::move(send.content));
        sendInFlight_ = PendingSend{{}, std::move(send.completion)};
        auto transport = transport_;
        std::weak_ptr<Connection> weak = weak_from_this();
        transport->write(content, [weak, transport](std::error_code error) {
            auto self = weak.lock();
            if (!self || !self->sendInFlight_) return;  // already completed by cancel/fail
            if (self->cancelRequested_) {
                self->finishCancel();
                return;
            }
            auto send = std::move(*self->sendInFlight_);
            self->sendInFlight_.reset();
            if (error) {
                auto failure = NetworkError::from(error);
                if (send.completion) send.completion(failure);
                self->fail(std::move(failure));
                return;
            }
            if (send.completion) send.completion(std::nullopt);
            self->pumpSends();
        });
    }
}

}  // namespace korvel::platform
