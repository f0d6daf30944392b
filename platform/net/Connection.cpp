// SPDX-License-Identifier: Apache-2.0
#include "platform/net/Connection.h"

#include "platform/net/AttemptsInTurn.h"
#include "platform/net/HostResolution.h"
#include "platform/net/TLSPSKContext.h"
#include "platform/runtime/Blocking.h"

#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/ssl/error.hpp>
#include <asio/use_awaitable.hpp>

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
                                                 const asio::ip::tcp::endpoint& remote,
                                                 NetworkParameters parameters,
                                                 std::shared_ptr<asio::ssl::context> tlsContext,
                                                 Runtime& runtime) {
    auto endpoint = NetworkEndpoint::hostPort(remote.address().to_string(), remote.port());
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

template <class F>
void Connection::nowOrOnQueue(F work) {
    if (queue_->isCurrent()) {
        work(*this);
        return;
    }
    onQueue(std::move(work));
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

namespace {

// Wraps a coroutine's completion handler (move-only) in a copyable function that resumes it on
// its own executor, never inside the call (which may come from within the initiation).
template <class Handler, class... Args>
auto resumer(Handler handler) {
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared](Args... args) {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, [shared, ... args = std::move(args)]() mutable {
            std::move (*shared)(std::move(args)...);
        });
    };
}

}  // namespace

asio::awaitable<Expected<Connection::Received, NetworkError>> Connection::receive(
    std::size_t minimum, std::size_t maximum) {
    using Result = Expected<Received, NetworkError>;
    // The caller holds the connection for the wait.
    Connection* raw = this;
    co_return co_await awaitCallback<void(Result)>([raw, minimum, maximum](auto handler) {
        raw->addReceive(PendingReceive{minimum, maximum,
                                       resumer<decltype(handler), Result>(std::move(handler))});
    });
}

asio::awaitable<Expected<void, NetworkError>> Connection::send(
    std::span<const std::uint8_t> content) {
    using Result = Expected<void, NetworkError>;
    // The bytes belong to the write, which may outlive this connection.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(content.begin(), content.end());
    const auto* shared = &bytes;
    Connection* raw = this;
    co_return co_await awaitCallback<void(Result)>([raw, shared](auto handler) {
        raw->addSend(PendingSend{*shared, resumer<decltype(handler), Result>(std::move(handler))});
    });
}

asio::awaitable<Expected<void, NetworkError>> Connection::flush() {
    using Result = Expected<void, NetworkError>;
    Connection* raw = this;
    co_return co_await awaitCallback<void(Result)>([raw](auto handler) {
        raw->addSend(
            PendingSend{nullptr, resumer<decltype(handler), Result>(std::move(handler)), true});
    });
}

void Connection::addReceive(PendingReceive receive) {
    if (!started_) {
        receives_.push_back(std::move(receive));
        return;
    }
    nowOrOnQueue([receive = std::move(receive)](Connection& self) mutable {
        self.receives_.push_back(std::move(receive));
        self.pumpReceives();
    });
}

void Connection::addSend(PendingSend send) {
    auto enqueue = [](Connection& self, PendingSend send) {
        if (self.isTerminal()) {
            if (send.completion) send.completion(self.terminalError());
            return;
        }
        if (send.content) {
            self.queuedBytes_ += send.content->size();
            // Room left: the sender goes on at once; otherwise it waits for the queue to drain.
            if (self.queuedBytes_ <= self.parameters_.sendQueueLimit) {
                std::exchange(send.completion, nullptr)(Expected<void, NetworkError>());
            }
        }
        self.sends_.push_back(std::move(send));
        self.pumpSends();
    };
    if (!started_) {
        // Before start() nothing else touches the connection; the state is still `setup`.
        enqueue(*this, std::move(send));
        return;
    }
    nowOrOnQueue([enqueue, send = std::move(send)](Connection& self) mutable {
        enqueue(self, std::move(send));
    });
}

void Connection::cancel() {
    if (cancelRequested_.exchange(true)) return;
    // Not started yet: begin() sees the request and reports the cancellation on the queue.
    if (started_) onQueue([](Connection& self) { self.finishCancel(kCloseLinger); });
}

asio::awaitable<void> Connection::closeGracefully(std::chrono::milliseconds linger) {
    Connection* raw = this;
    co_await awaitCallback<void()>([raw, linger](auto handler) {
        auto resume = resumer<decltype(handler)>(std::move(handler));
        raw->cancelRequested_ = true;
        if (!raw->started_) {
            resume();
            return;
        }
        raw->onQueue([resume, linger](Connection& self) {
            self.finishCancel(linger);
            if (self.transport_) {
                self.transport_->closeGracefully(linger, resume);
            } else {
                resume();
            }
        });
    });
}

void Connection::begin() {
    if (cancelRequested_) {
        finishCancel(kCloseLinger);
        return;
    }
    setState(ConnectionState::of(ConnectionState::Kind::preparing));
    if (isIncoming_) {
        transport_ = std::make_shared<StreamTransport>(std::move(*acceptedSocket_),
                                                       std::move(tlsContext_), queue_->executor());
        acceptedSocket_.reset();
        becomeConnected();
        return;
    }
    std::vector<NetworkEndpoint::HostPort> targets;
    if (const auto* hostPort = endpoint_.asHostPort()) targets.push_back(*hostPort);
    if (const auto* any = endpoint_.asAnyOf()) targets = any->hostPorts;
    if (targets.empty()) {
        fail(NetworkError{NetworkError::Kind::dns, EAI_NONAME,
                          "no resolver for DNS-SD service endpoints is available"});
        return;
    }
    if (parameters_.tls) {
        try {
            tlsContext_ = makeTLSPSKContext(*parameters_.tls, TLSRole::client);
        } catch (const NetworkException& e) {
            fail(e.error());
            return;
        }
    }
    // The function object lives in the task's frame, so the targets outlive the coroutine
    // that refers to them.
    connecting_ =
        spawnTask(queue_->executor(),
                  [weak = weak_from_this(), targets = std::move(targets), runtime = &runtime_](
                      TaskHandle) { return resolveAndConnect(weak, targets, *runtime); });
}

asio::awaitable<void> Connection::resolveAndConnect(
    std::weak_ptr<Connection> weak, const std::vector<NetworkEndpoint::HostPort>& targets,
    Runtime& runtime) {
    using Socket = asio::ip::tcp::socket;
    using Attempt = Expected<std::shared_ptr<Socket>, std::error_code>;
    // getaddrinfo blocks; it runs on the worker pool. Every target's addresses, in order; the
    // first target's error when none resolves.
    const auto* hosts = &targets;
    auto resolved = co_await runBlocking(runtime.workers(), [hosts] {
        std::variant<std::vector<asio::ip::tcp::endpoint>, NetworkError> all;
        std::optional<NetworkError> firstError;
        std::vector<asio::ip::tcp::endpoint> endpoints;
        for (const auto& target : *hosts) {
            auto found = resolveTCPHost(target.host, target.port);
            if (auto* error = std::get_if<NetworkError>(&found)) {
                if (!firstError) firstError = *error;
                continue;
            }
            auto& list = std::get<std::vector<asio::ip::tcp::endpoint>>(found);
            endpoints.insert(endpoints.end(), list.begin(), list.end());
        }
        if (endpoints.empty() && firstError) {
            all = *firstError;
        } else {
            all = std::move(endpoints);
        }
        return all;
    });
    if (auto self = weak.lock(); !self || self->isTerminal()) {
        co_return;
    } else if (const auto* error = std::get_if<NetworkError>(&resolved)) {
        self->fail(*error);
        co_return;
    }
    auto endpoints = std::make_shared<const std::vector<asio::ip::tcp::endpoint>>(
        std::get<std::vector<asio::ip::tcp::endpoint>>(std::move(resolved)));
    auto count = endpoints->size();
    Runtime* io = &runtime;
    auto attempt = [candidates = endpoints, io](std::size_t index) -> asio::awaitable<Attempt> {
        auto endpoint = (*candidates)[index];
        auto socket = std::make_shared<Socket>(io->io());
        std::error_code error;
        co_await socket->async_connect(endpoint, asio::redirect_error(asio::use_awaitable, error));
        if (error) co_return Attempt(error);
        co_return Attempt(socket);
    };
    auto connected = [](const Attempt& attempt) { return attempt.hasValue(); };
    auto outcome = co_await attemptInTurn<Attempt>(runtime, count, attempt, connected);
    auto self = weak.lock();
    if (!self || self->isTerminal()) co_return;
    if (auto* winner = std::get_if<Attempt>(&outcome)) {
        self->becomeConnected(std::move(*winner->value()));
        co_return;
    }
    // Every address failed: the first one's error says most about the intended target.
    const auto& failures = std::get<std::vector<Attempt>>(outcome);
    self->fail(failures.empty() ? NetworkError::posix(EHOSTUNREACH)
                                : NetworkError::from(failures.front().error()));
}

void Connection::becomeConnected(asio::ip::tcp::socket socket) {
    transport_ = std::make_shared<StreamTransport>(std::move(socket), std::move(tlsContext_),
                                                   queue_->executor());
    becomeConnected();
}

void Connection::becomeConnected() {
    // The transport has made the socket non-blocking. An accepted socket has its keep-alive
    // from the listening socket already.
    std::error_code ignored;
    if (parameters_.tcp.keepAlive && !isIncoming_) {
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
    connecting_.cancel();
    if (transport_) transport_->close();
}

void Connection::fail(NetworkError error) {
    if (isTerminal()) return;
    closeTransport();
    setState(ConnectionState::failed(std::move(error)));
    pumpReceives();
    pumpSends();
}

void Connection::finishCancel(std::chrono::milliseconds linger) {
    if (state_.kind == ConnectionState::Kind::cancelled) return;
    // Our own decision to end the connection: the peer gets an orderly end (close_notify and
    // FIN), which a client tells apart from a failure.
    handshakeTimer_.reset();
    connecting_.cancel();
    if (transport_) transport_->closeGracefully(linger);
    setState(ConnectionState::of(ConnectionState::Kind::cancelled));
    pumpReceives();
    pumpSends();
}

void Connection::pumpReceives() {
    if (isTerminal() && receiveInFlight_) {
        auto receive = std::move(*receiveInFlight_);
        receiveInFlight_.reset();
        receive.completion(terminalError());
    }
    while (!receiveInFlight_ && !receives_.empty()) {
        if (!isTerminal() && state_.kind != ConnectionState::Kind::ready) return;
        auto receive = std::move(receives_.front());
        receives_.pop_front();
        if (isTerminal()) {
            receive.completion(terminalError());
            continue;
        }
        if (peerFinished_) {
            receive.completion(Received{{}, true});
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
                                self->finishCancel(kCloseLinger);
                                return;
                            }
                            auto receive = std::move(*self->receiveInFlight_);
                            self->receiveInFlight_.reset();
                            if (!error) {
                                receive.completion(Received{std::move(bytes), false});
                            } else if (isEndOfStream(error)) {
                                self->peerFinished_ = true;
                                receive.completion(Received{std::move(bytes), true});
                            } else {
                                // Bytes that came with the failure are of no use: the stream
                                // above is broken.
                                auto failure = NetworkError::from(error);
                                receive.completion(failure);
                                self->fail(std::move(failure));
                                return;
                            }
                            self->pumpReceives();
                        });
    }
}

void Connection::releaseWaitingSenders() {
    if (queuedBytes_ > parameters_.sendQueueLimit) return;
    for (auto& send : sends_) {
        if (send.content && send.completion) {
            std::exchange(send.completion, nullptr)(Expected<void, NetworkError>());
        }
    }
}

void Connection::pumpSends() {
    if (isTerminal()) {
        auto sends = std::move(sends_);
        sends_.clear();
        sendInFlight_ = false;
        queuedBytes_ = 0;
        for (auto& send : sends) {
            if (send.completion) send.completion(terminalError());
        }
        return;
    }
    while (!sendInFlight_ && !sends_.empty()) {
        if (sends_.front().isFlush) {
            auto flush = std::move(sends_.front());
            sends_.pop_front();
            flush.completion(Expected<void, NetworkError>());
            continue;
        }
        if (state_.kind != ConnectionState::Kind::ready) return;
        sendInFlight_ = true;
        auto content = sends_.front().content;
        auto transport = transport_;
        std::weak_ptr<Connection> weak = weak_from_this();
        transport->write(content, [weak, transport, content](std::error_code error) {
            auto self = weak.lock();
            if (!self || !self->sendInFlight_) return;  // already completed by cancel/fail
            if (self->cancelRequested_) {
                self->finishCancel(kCloseLinger);
                return;
            }
            self->sendInFlight_ = false;
            if (error) {
                self->fail(NetworkError::from(error));
                return;
            }
            auto sent = std::move(self->sends_.front());
            self->sends_.pop_front();
            self->queuedBytes_ -= sent.content->size();
            // A message larger than the whole queue lets its sender go once it has left.
            if (sent.completion) sent.completion(Expected<void, NetworkError>());
            self->releaseWaitingSenders();
            self->pumpSends();
        });
    }
}

}  // namespace korvel::platform
