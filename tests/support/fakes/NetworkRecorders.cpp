// SPDX-License-Identifier: Apache-2.0
#include "support/fakes/NetworkRecorders.h"
#include "support/SharedRuntime.h"

#include <openssl/rand.h>

#include <stdexcept>

namespace korvel::test {

using platform::Connection;
using platform::ConnectionState;
using platform::ListenerState;

namespace {

// Waits until a state of the kind has been recorded and returns the first such one.
template <typename State>
std::optional<State> waitForKind(std::mutex& mutex, const std::vector<State>& states,
                                 typename State::Kind kind, std::chrono::milliseconds timeout) {
    std::optional<State> found;
    waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            for (const auto& state : states) {
                if (state.kind == kind) {
                    found = state;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

}  // namespace

platform::NetworkParameters testTLSParameters(std::vector<std::uint8_t> key, std::string identity) {
    platform::TLSPSKOptions tls;
    tls.identity = std::move(identity);
    tls.key = std::move(key);
    tls.cipherList = "PSK-AES128-GCM-SHA256";
    tls.maxVersion = platform::TLSVersion::tls1_2;
    return platform::NetworkParameters::tlsPSK(std::move(tls), {.keepAlive = true});
}

std::vector<std::uint8_t> randomKey() {
    std::vector<std::uint8_t> key(32);
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return key;
}

std::string hexText(const std::vector<std::uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (auto b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

ConnectionRecorder::ConnectionRecorder(std::shared_ptr<Connection> connection, std::string label)
    : connection_(std::move(connection)), queue_(std::move(label), korvel::test::sharedRuntime()) {}

ConnectionRecorder::~ConnectionRecorder() {
    connection_->cancel();
}

void ConnectionRecorder::start(bool receiveLoop) {
    auto shared = shared_;
    auto queue = queue_;
    connection_->setStateHandler([shared, queue](const ConnectionState& state) {
        std::lock_guard lock(shared->mutex);
        if (!queue.isCurrent()) shared->offQueue = true;
        shared->states.push_back(state);
    });
    connection_->start(queue_);
    if (receiveLoop) receiveNext(shared_, connection_, queue_);
}

void ConnectionRecorder::receiveNext(const std::shared_ptr<Shared>& shared,
                                     const std::weak_ptr<Connection>& weak,
                                     const platform::SerialQueue& queue) {
    auto connection = weak.lock();
    if (!connection) return;
    connection->receive(1, 65536, [shared, weak, queue](auto content, bool isComplete, auto error) {
        {
            std::lock_guard lock(shared->mutex);
            if (!queue.isCurrent()) shared->offQueue = true;
            if (content) shared->received.append(content->begin(), content->end());
            if (isComplete || error) {
                shared->ended = true;
                shared->peerFinished = isComplete;
                shared->receiveError = error;
                return;
            }
        }
        receiveNext(shared, weak, queue);
    });
}

void ConnectionRecorder::send(std::string_view text) {
    connection_->send(std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::optional<ConnectionState> ConnectionRecorder::waitForState(ConnectionState::Kind kind,
                                                                std::chrono::milliseconds timeout) {
    return waitForKind(shared_->mutex, shared_->states, kind, timeout);
}

std::vector<ConnectionState> ConnectionRecorder::states() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->states;
}

bool ConnectionRecorder::waitForReceived(std::string_view text, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            std::lock_guard lock(shared_->mutex);
            return shared_->received.find(text) != std::string::npos;
        },
        timeout);
}

std::string ConnectionRecorder::received() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->received;
}

bool ConnectionRecorder::waitForReceiveEnd(std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            std::lock_guard lock(shared_->mutex);
            return shared_->ended;
        },
        timeout);
}

bool ConnectionRecorder::peerFinished() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->peerFinished;
}

std::optional<platform::NetworkError> ConnectionRecorder::receiveError() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receiveError;
}

bool ConnectionRecorder::callbacksStayedOnQueue() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->offQueue;
}

ListenerRecorder::ListenerRecorder(platform::NetworkParameters parameters, std::uint16_t port)
    : listener_(
          platform::Listener::create(std::move(parameters), port, korvel::test::sharedRuntime())) {
    auto shared = shared_;
    listener_->setStateHandler([shared](const ListenerState& state) {
        std::lock_guard lock(shared->mutex);
        shared->states.push_back(state);
    });
    listener_->setNewConnectionHandler([shared](std::shared_ptr<Connection> connection) {
        shared->accepted.push(std::move(connection));
    });
    listener_->start(queue_);
}

ListenerRecorder::~ListenerRecorder() {
    listener_->cancel();
}

std::optional<ListenerState> ListenerRecorder::waitForState(ListenerState::Kind kind,
                                                            std::chrono::milliseconds timeout) {
    return waitForKind(shared_->mutex, shared_->states, kind, timeout);
}

std::vector<ListenerState> ListenerRecorder::states() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->states;
}

std::uint16_t ListenerRecorder::readyPort() {
    if (!waitForState(ListenerState::Kind::ready)) return 0;
    return listener_->port().value_or(0);
}

std::shared_ptr<Connection> ListenerRecorder::nextConnection(std::chrono::milliseconds timeout) {
    return shared_->accepted.pop(timeout).value_or(nullptr);
}

LoopbackConnection connectOverLoopback(ListenerRecorder& listener,
                                       platform::NetworkParameters clientParameters) {
    LoopbackConnection connection;
    auto port = listener.readyPort();
    if (port == 0) return connection;
    connection.client = std::make_unique<ConnectionRecorder>(
        Connection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", port),
                           std::move(clientParameters), korvel::test::sharedRuntime()),
        "Test.Client");
    connection.client->start();
    connection.accepted = listener.nextConnection();
    return connection;
}

}  // namespace korvel::test
