// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "platform/net/Connection.h"
#include "platform/net/Listener.h"
#include "platform/runtime/SerialQueue.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::test {

// TLS-PSK parameters for tests: the agent's suite and version with any identity and key.
platform::NetworkParameters testTLSParameters(std::vector<std::uint8_t> key,
                                              std::string identity = "test-identity");
std::vector<std::uint8_t> randomKey();
std::string hexText(const std::vector<std::uint8_t>& bytes);

// Drives one connection for a test: records its states, keeps a receive loop going (a task on
// the recorder's queue, at most 65536 bytes a time) and collects the bytes. It also notes any
// callback that runs off the connection's queue. Destroying the recorder cancels the connection.
class ConnectionRecorder {
  public:
    explicit ConnectionRecorder(std::shared_ptr<platform::Connection> connection,
                                std::string label = "Test.Connection");
    ~ConnectionRecorder();
    ConnectionRecorder(const ConnectionRecorder&) = delete;
    ConnectionRecorder& operator=(const ConnectionRecorder&) = delete;

    // Installs the state handler, starts the connection and, if asked, the receive loop.
    void start(bool receiveLoop = true);

    platform::Connection& connection() { return *connection_; }
    const platform::SerialQueue& queue() const { return queue_; }

    // Queues `text` (in the order of the calls) without waiting.
    void send(std::string_view text);
    // Queues `text` and waits until it has been handed to the kernel; false on an error.
    bool sendAndFlush(std::string_view text);

    // The first state of this kind, once it has been reported.
    std::optional<platform::ConnectionState> waitForState(
        platform::ConnectionState::Kind kind,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<platform::ConnectionState> states() const;

    bool waitForReceived(std::string_view text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::string received() const;
    // The receive loop has stopped: the peer finished or a receive failed.
    bool waitForReceiveEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20));
    bool peerFinished() const;
    std::optional<platform::NetworkError> receiveError() const;

    bool callbacksStayedOnQueue() const;

  private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<platform::ConnectionState> states;
        std::string received;
        bool ended = false;
        bool peerFinished = false;
        std::optional<platform::NetworkError> receiveError;
        bool offQueue = false;
    };
    static asio::awaitable<void> receiveLoop(std::shared_ptr<Shared> shared,
                                             std::shared_ptr<platform::Connection> connection,
                                             platform::SerialQueue queue);

    std::shared_ptr<platform::Connection> connection_;
    platform::SerialQueue queue_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// A started listener whose states and accepted connections a test can wait for. Destroying it
// cancels the listener.
class ListenerRecorder {
  public:
    explicit ListenerRecorder(platform::NetworkParameters parameters,
                              std::uint16_t port = platform::Listener::anyPort);
    ~ListenerRecorder();

    platform::Listener& listener() { return *listener_; }
    const platform::SerialQueue& queue() const { return queue_; }

    std::optional<platform::ListenerState> waitForState(
        platform::ListenerState::Kind kind,
        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    std::vector<platform::ListenerState> states() const;
    // The bound port after the ready state; 0 if the listener never became ready.
    std::uint16_t readyPort();
    // The next connection handed over (not started).
    std::shared_ptr<platform::Connection> nextConnection(
        std::chrono::milliseconds timeout = std::chrono::seconds(20));

  private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<platform::ListenerState> states;
        Inbox<std::shared_ptr<platform::Connection>> accepted;
    };
    platform::SerialQueue queue_{"Test.Listener", korvel::test::sharedRuntime()};
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::shared_ptr<platform::Listener> listener_;
};

// A client connected over loopback to the listener's port (started, with its receive loop),
// and the server's end as the listener handed it over (not started; null if none came).
struct LoopbackConnection {
    std::unique_ptr<ConnectionRecorder> client;
    std::shared_ptr<platform::Connection> accepted;
};
LoopbackConnection connectOverLoopback(ListenerRecorder& listener,
                                       platform::NetworkParameters clientParameters);

}  // namespace korvel::test
