// SPDX-License-Identifier: Apache-2.0
#include "platform/net/Listener.h"

#include "platform/net/TLSPSKContext.h"

#include <asio/bind_executor.hpp>
#include <asio/ip/v6_only.hpp>

#include <cerrno>
#include <chrono>

namespace korvel::platform {

namespace {

// accept() reports network errors of the pending connection itself (see accept(2)); the
// listener goes on with the next one.
bool isPendingConnectionError(const std::error_code& error) {
    if (error == asio::error::connection_aborted || error == asio::error::would_block ||
        error == asio::error::try_again || error == asio::error::interrupted) {
        return true;
    }
    if (error.category() != asio::error::get_system_category()) return false;
    switch (error.value()) {
        case EPROTO:
        case EPERM:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Out of descriptors or memory: accepting again at once would spin, so the listener pauses.
bool isResourceShortage(const std::error_code& error) {
    if (error.category() != asio::error::get_system_category()) return false;
    return error.value() == EMFILE || error.value() == ENFILE || error.value() == ENOBUFS ||
           error.value() == ENOMEM;
}

constexpr auto kShortagePause = std::chrono::milliseconds(100);

}  // namespace

Listener::Listener(NetworkParameters parameters, std::uint16_t port, Runtime& runtime,
                   std::shared_ptr<asio::ssl::context> tlsContext)
    : parameters_(std::move(parameters)),
      requestedPort_(port),
      runtime_(runtime),
      tlsContext_(std::move(tlsContext)) {}

std::shared_ptr<Listener> Listener::create(NetworkParameters parameters, std::uint16_t port,
                                           Runtime& runtime) {
    std::shared_ptr<asio::ssl::context> tlsContext;
    if (parameters.tls) tlsContext = makeTLSPSKContext(*parameters.tls, TLSRole::server);
    return std::shared_ptr<Listener>(
        new Listener(std::move(parameters), port, runtime, std::move(tlsContext)));
}

Listener::~Listener() {
    // A pending accept holds the acceptor; closing it on the queue ends the accept there.
    if (started_ && (acceptor_ || pause_)) {
        queue_->post([acceptor = acceptor_, pause = pause_] {
            std::error_code ignored;
            if (acceptor) acceptor->close(ignored);
            if (pause) pause->cancel();
        });
    }
}

void Listener::setStateHandler(StateHandler handler) {
    stateHandler_ = std::move(handler);
}

void Listener::setNewConnectionHandler(NewConnectionHandler handler) {
    newConnectionHandler_ = std::move(handler);
}

std::optional<std::uint16_t> Listener::port() const {
    auto port = boundPort_.load();
    if (port == 0) return std::nullopt;
    return port;
}

void Listener::start(const SerialQueue& queue) {
    if (started_) return;
    queue_ = queue;
    started_ = true;
    queue.post([self = shared_from_this()] { self->begin(); });
}

void Listener::cancel() {
    if (cancelRequested_.exchange(true)) return;
    // Not started yet: begin() sees the request and reports the cancellation on the queue.
    if (started_) queue_->post([self = shared_from_this()] { self->finishCancel(); });
}

void Listener::begin() {
    if (cancelRequested_) {
        finishCancel();
        return;
    }
    acceptor_ = std::make_shared<asio::ip::tcp::acceptor>(runtime_.io());
    if (auto bound = bindAndListen(); !bound) {
        fail(bound.error());
        return;
    }
    std::error_code ignored;
    boundPort_ = acceptor_->local_endpoint(ignored).port();
    setState(ListenerState::of(ListenerState::Kind::ready));
    if (!isTerminal()) acceptNext();
}

Expected<void, NetworkError> Listener::bindAndListen() {
    auto& acceptor = *acceptor_;
    auto bindTo = [&](const asio::ip::tcp& protocol) -> std::error_code {
        std::error_code error;
        if (acceptor.is_open()) acceptor.close(error);
        acceptor.open(protocol, error);
        if (error) return error;
        if (protocol == asio::ip::tcp::v6()) {
            acceptor.set_option(asio::ip::v6_only(false), error);
            if (error) return error;
        }
        // Lets a restarted agent bind while old connections linger in TIME_WAIT. Linux still
        // refuses a port that another socket listens on.
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
        if (error) return error;
        // Linux hands the listening socket's options down to every socket it accepts, so one
        // call here spares each connection its own.
        if (parameters_.tcp.keepAlive) {
            acceptor.set_option(asio::socket_base::keep_alive(true), error);
            if (error) return error;
        }
        acceptor.bind(asio::ip::tcp::endpoint(protocol, requestedPort_), error);
        return error;
    };

    std::error_code error = bindTo(asio::ip::tcp::v6());
    // Without IPv6 on this host the dual-stack socket cannot be had; IPv4 alone serves then.
    // A port in use or a privileged port is the same answer for either family.
    if (error && error != asio::error::address_in_use && error != asio::error::access_denied) {
        error = bindTo(asio::ip::tcp::v4());
    }
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
        return NetworkError::from(error);
    }
    return {};
}

void Listener::acceptNext() {
    std::weak_ptr<Listener> weak = weak_from_this();
    auto acceptor = acceptor_;
    // The peer's address comes with the accept, which saves a getpeername per connection.
    auto remote = std::make_shared<asio::ip::tcp::endpoint>();
    auto accepted = [weak, acceptor, remote](std::error_code error, asio::ip::tcp::socket socket) {
        auto self = weak.lock();
        if (!self || self->isTerminal()) return;  // the socket closes with this scope
        if (self->cancelRequested_) {
            self->finishCancel();
            return;
        }
        if (!error) {
            auto connection = Connection::accepted(std::move(socket), *remote, self->parameters_,
                                                   self->tlsContext_, self->runtime_);
            if (auto handler = self->newConnectionHandler_) handler(std::move(connection));
            if (!self->isTerminal()) self->acceptNext();
        } else if (isPendingConnectionError(error)) {
            self->acceptNext();
        } else if (isResourceShortage(error)) {
            self->acceptAfterPause();
        } else {
            self->fail(NetworkError::from(error));
        }
    };
    acceptor->async_accept(*remote, asio::bind_executor(queue_->executor(), std::move(accepted)));
}

void Listener::acceptAfterPause() {
    if (!pause_) pause_ = std::make_shared<asio::steady_timer>(runtime_.io());
    pause_->expires_after(kShortagePause);
    std::weak_ptr<Listener> weak = weak_from_this();
    pause_->async_wait(asio::bind_executor(queue_->executor(), [weak](std::error_code error) {
        auto self = weak.lock();
        if (error || !self || self->isTerminal() || self->cancelRequested_) return;
        self->acceptNext();
    }));
}

bool Listener::isTerminal() const {
    return state_.kind == ListenerState::Kind::failed ||
           state_.kind == ListenerState::Kind::cancelled;
}

void Listener::setState(ListenerState state) {
    state_ = std::move(state);
    if (auto handler = stateHandler_) handler(state_);
}

void Listener::fail(NetworkError error) {
    if (isTerminal()) return;
    std::error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    setState(ListenerState::failed(std::move(error)));
}

void Listener::finishCancel() {
    if (state_.kind == ListenerState::Kind::cancelled) return;
    std::error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    if (pause_) pause_->cancel();
    setState(ListenerState::of(ListenerState::Kind::cancelled));
}

}  // namespace korvel::platform
