// SPDX-License-Identifier: Apache-2.0
#include "support/fakes/NetworkRecorders.h"
#include "support/SharedRuntime.h"

#include <openssl/rand.h>

#include <future>
#include <span>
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
    // Stays empty if the time runs out, which is how callers learn of a timeout.
    std::optional<State> found;
    waitUntil(
        [&] {
            // Locked for one check at a time, so the handlers can record new states between
            // checks. A state recorded before the call counts too.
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
    // The suite above belongs to TLS 1.2, and OpenSSL's cipher list does not govern TLS 1.3
    // suites. Without this cap a handshake could settle on a suite not named here.
    tls.maxVersion = platform::TLSVersion::tls1_2;
    return platform::NetworkParameters::tlsPSK(std::move(tls), {.keepAlive = true});
}

std::vector<std::uint8_t> randomKey() {
    std::vector<std::uint8_t> key(32);
    // RAND_bytes returns 1 on success. Throwing keeps a failed call from passing off the
    // zero-filled buffer as a key.
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return key;
}

// Two lower-case digits a byte, high half first, with leading zeros kept: 0xA5 splits into 10 and
// 5 and gives "a5", and 0x07 gives "07".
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
    // The handler and the loop capture these copies instead of the recorder, so a callback that
    // arrives after its destruction still finds valid state.
    auto shared = shared_;
    auto queue = queue_;
    // Installed before the start, so that the first state changes are recorded as well.
    connection_->setStateHandler([shared, queue](const ConnectionState& state) {
        std::lock_guard lock(shared->mutex);
        if (!queue.isCurrent()) shared->offQueue = true;
        shared->states.push_back(state);
    });
    connection_->start(queue_);
    // Without the loop nothing fills received(), and waitForReceiveEnd() runs into its timeout.
    // The test can then read through connection() itself.
    if (!receiveLoop) return;
    platform::spawnTask(queue_.executor(),
                        [shared, connection = connection_, queue](platform::TaskHandle) {
                            return ConnectionRecorder::receiveLoop(shared, connection, queue);
                        });
}

// Holds the connection until a receive fails: the recorder's destructor cancels it, which ends
// the loop.
asio::awaitable<void> ConnectionRecorder::receiveLoop(std::shared_ptr<Shared> shared,
                                                      std::shared_ptr<Connection> connection,
                                                      platform::SerialQueue queue) {
    for (;;) {
        auto received = co_await connection->receive(1, 65536);
        // Taken after the await and released at the end of each pass. Holding the mutex across a
        // suspension would block the test thread's readers until the peer sent something.
        std::lock_guard lock(shared->mutex);
        if (!queue.isCurrent()) shared->offQueue = true;
        // A failure and a normal finish both set `ended`, which waitForReceiveEnd() waits for;
        // peerFinished and receiveError tell them apart.
        if (!received) {
            shared->ended = true;
            shared->receiveError = received.error();
            co_return;
        }
        // Appended before the completion check, because the last result may carry bytes along with
        // the end.
        shared->received.append(received->bytes.begin(), received->bytes.end());
        if (received->isComplete) {
            shared->ended = true;
            shared->peerFinished = true;
            co_return;
        }
    }
}

void ConnectionRecorder::send(std::string_view text) {
    // Copied because the caller's text may be gone by the time the task runs.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
    platform::spawnTask(
        queue_.executor(),
        [bytes, connection = connection_](platform::TaskHandle) -> asio::awaitable<void> {
            std::span<const std::uint8_t> content(*bytes);
            (void)co_await connection->send(content);
        });
}

// Blocks the calling thread until the task has run on the recorder's queue. Call it from a test
// thread: on that queue it would wait for a task that cannot start.
bool ConnectionRecorder::sendAndFlush(std::string_view text) {
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(text.begin(), text.end());
    auto done = std::make_shared<std::promise<bool>>();
    auto result = done->get_future();
    platform::spawnTask(
        queue_.executor(),
        [bytes, done, connection = connection_](platform::TaskHandle) -> asio::awaitable<void> {
            std::span<const std::uint8_t> content(*bytes);
            auto sent = co_await connection->send(content);
            // Flushed even if the send failed, so the promise is fulfilled on either result; both
            // must succeed for true.
            auto flushed = co_await connection->flush();
            done->set_value(sent.hasValue() && flushed.hasValue());
        });
    return result.get();
}

std::optional<ConnectionState> ConnectionRecorder::waitForState(ConnectionState::Kind kind,
                                                                std::chrono::milliseconds timeout) {
    return waitForKind(shared_->mutex, shared_->states, kind, timeout);
}

// A copy made under the lock, so the test can inspect it while more states arrive.
std::vector<ConnectionState> ConnectionRecorder::states() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->states;
}

bool ConnectionRecorder::waitForReceived(std::string_view text, std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            std::lock_guard lock(shared_->mutex);
            // Searches all that has arrived since the start. Text split over two receives, "hel"
            // and then "lo", is found as "hello", but text that matched an earlier wait matches
            // again at once.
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

// Empty while the loop is still running as well as after a normal finish, so wait for the end of
// receiving before relying on it.
std::optional<platform::NetworkError> ConnectionRecorder::receiveError() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->receiveError;
}

// Covers state callbacks and the loop's resumptions after a receive. It is also true when none has
// happened yet.
bool ConnectionRecorder::callbacksStayedOnQueue() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->offQueue;
}

ListenerRecorder::ListenerRecorder(platform::NetworkParameters parameters, std::uint16_t port)
    : listener_(
          platform::Listener::create(std::move(parameters), port, korvel::test::sharedRuntime())) {
    auto shared = shared_;
    // Both handlers are in place before the start, so neither the ready state nor an early
    // connection is missed.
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

// Waits for ready because a port chosen by the system is not known earlier. Zero stands for both a
// timeout and a missing port.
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
    // Both ends are null here, so a test should check `client` before using it.
    if (port == 0) return connection;
    connection.client = std::make_unique<ConnectionRecorder>(
        Connection::create(platform::NetworkEndpoint::hostPort("127.0.0.1", port),
                           std::move(clientParameters), korvel::test::sharedRuntime()),
        "Test.Client");
    // Started before waiting below, since the listener has nothing to hand over until a client
    // connects. If that wait times out, `client` is set and `accepted` is null.
    connection.client->start();
    connection.accepted = listener.nextConnection();
    return connection;
}

}  // namespace korvel::test
