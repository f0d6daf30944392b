// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/client/ReplyRouter.h"
#include "AgentKit/protocol/AgentError.h"
#include "AgentKit/protocol/AgentRecords.h"
#include "platform/net/Connection.h"
#include "platform/net/NetworkEndpoint.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// The client side of the agent protocol: one TLS-PSK connection to one agent, keyed by the
// pairing code, with one event stream per request.
//
// Everything runs on the connection's queue ("AgentKit.Client"); the public operations may be
// called from any thread. The first failure wins and ends the connection: every waiter and
// every open stream gets it as an AgentError (in an AgentErrorException), and a new object is
// needed to connect again. Operations that can fail throw AgentErrorException.
class AgentConnection : public std::enable_shared_from_this<AgentConnection> {
  public:
    using Seconds = std::chrono::duration<double>;

    // The connect time-out, one setting for all connections, read when a connection is created.
    static Seconds connectTimeout();
    static void setConnectTimeout(Seconds timeout);

    // The longest reply line accepted. The agent's largest event is the ARP table of a /20:
    // up to 4096 entries of at most ~100 bytes each (an interface name of 15 bytes, escaped,
    // an address, a MAC address, a flag), several hundred KB on one line, so the limit is
    // sized from that bound with a margin of 2.5 rather than the 64 KiB of a request line.
    static constexpr std::size_t maxARPEntries = 4096;
    static constexpr std::size_t maxARPEntryBytes = 256;
    static constexpr std::size_t replyLineLimit = 65536 + maxARPEntries * maxARPEntryBytes;

    // Derives the key and starts connecting to `endpoint` (a host and port, or a DNS-SD
    // service that is resolved through avahi-daemon first). Throws AgentErrorException with
    // AgentError::invalidCode, before anything is started, when `code` is not a pairing code.
    static std::shared_ptr<AgentConnection> create(platform::NetworkEndpoint endpoint,
                                                   std::string_view code,
                                                   platform::Runtime& runtime);
    // Cancels the connection.
    ~AgentConnection();
    AgentConnection(const AgentConnection&) = delete;
    AgentConnection& operator=(const AgentConnection&) = delete;

    // Returns once the connection is ready; throws its failure.
    asio::awaitable<void> waitUntilReady();

    // The events of `request`, in order, ending after its `hello`, `done` or `error` event, or
    // with the connection's failure. The request is sent once the connection is ready. Ending
    // the stream early (cancel, drop, a cancelled consumer) sends one `cancel` line for the
    // request, unless it has already ended. Ids must be unique among requests in flight.
    platform::EventStream<AgentEvent> request(AgentRequest request);

    // The agent's hello event. An error event in reply throws AgentError::remote.
    asio::awaitable<AgentEvent> hello();
    // The stream of a trace: target, hop and name events, then done or error.
    platform::EventStream<AgentEvent> trace(std::string host, int maxHops, int queries,
                                            std::optional<TraceMode> mode,
                                            std::optional<bool> ipv6);
    // The ARP table the agent reads after sweeping `network` (its own choice when absent).
    // An error event throws AgentError::remote with its message.
    asio::awaitable<std::vector<ARPRecord>> arp(std::optional<std::string> network);

    // Ends the connection: everything open fails with AgentError::closed.
    void close();

    // Blocks until every line sent so far (a `cancel` among them) has been handed to the
    // network, or `limit` has passed; false on time-out. For a program that is about to exit;
    // never call it on a runtime thread.
    bool waitForSends(std::chrono::milliseconds limit);

    // A new request id: a random UUID in upper case.
    static std::string newRequestID();

  private:
    // Tests hand the connection states in orders that the network produces only by chance (a
    // handshake that completes while the time-out is failing the connection).
    friend struct AgentConnectionStates;

    enum class State { connecting, ready, failed };
    using Sink = platform::EventStream<AgentEvent>::Continuation;
    using ReadyWaiter = std::function<void(std::exception_ptr)>;

    AgentConnection(platform::NetworkEndpoint endpoint, std::vector<std::uint8_t> key,
                    platform::Runtime& runtime);

    // All below run on the queue.
    void start();
    void connectTo(const platform::NetworkEndpoint& endpoint);
    void resolveService(const platform::NetworkEndpoint::Service& service);
    void stateChanged(const platform::ConnectionState& state);
    void receiveNext();
    void fail(const AgentError& error);
    void send(std::string line);
    void cancelRequest(const std::string& id);
    void addReadyWaiter(ReadyWaiter waiter);
    // Holds the connection strongly until the line is handed over.
    static asio::awaitable<void> sendWhenReady(std::shared_ptr<AgentConnection> self,
                                               AgentRequest request, Sink sink);
    std::exception_ptr failure() const;

    platform::NetworkEndpoint endpoint_;
    std::vector<std::uint8_t> key_;
    platform::Runtime& runtime_;
    platform::SerialQueue queue_;
    Seconds timeout_;

    ReplyRouter router_{replyLineLimit};
    std::vector<ReadyWaiter> readyWaiters_;
    State state_ = State::connecting;
    std::optional<AgentError> error_;
    asio::steady_timer timeoutTimer_;
    std::shared_ptr<void> serviceResolver_;

    // Set on the queue, read by close() from any thread.
    std::mutex connectionMutex_;
    std::shared_ptr<platform::Connection> connection_;

    std::mutex sendsMutex_;
    std::condition_variable sendsDone_;
    std::size_t pendingSends_ = 0;
};

}  // namespace korvel
