// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/client/ReplyRouter.h"
#include "AgentKit/protocol/AgentError.h"
#include "AgentKit/protocol/AgentRecords.h"
#include "Common/errors/Expected.h"
#include "platform/dnssd/ServiceBrowser.h"
#include "platform/net/Connection.h"
#include "platform/net/NetworkEndpoint.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/SerialQueue.h"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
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

// How an AgentConnection connects.
struct AgentConnectionOptions {
    using Seconds = std::chrono::duration<double>;
    // Starts browsing DNS-SD for `type`, reporting on `queue`; throws when it cannot.
    using BrowserFactory = std::function<std::unique_ptr<platform::ServiceBrowser>(
        const std::string& type, const platform::SerialQueue& queue,
        platform::ServiceBrowser::ResultsHandler handler)>;

    // From the start to a ready connection, DNS-SD resolution and every address included.
    // Precondition: finite, positive and at most a day (std::invalid_argument).
    Seconds connectTimeout{8.0};
    // How DNS-SD endpoints are browsed for; empty: platform::ServiceBrowser.
    BrowserFactory browse;
};

// The client side of the agent protocol: one TLS-PSK connection to one agent, keyed by the
// pairing code, with one event stream per request.
//
// Everything runs on the connection's queue ("AgentKit.Client"); the public operations may be
// called from any thread. The first failure wins and ends the connection: every waiter and
// every open stream gets it as an AgentError (in an AgentErrorException), and a new object is
// needed to connect again. Operations that can fail return it as a value; a request's stream
// ends with it (an AgentErrorException, which next() turns into a value). One coroutine
// reads the replies and routes them to the streams of their requests; each request is a task
// that waits for the connection and queues its line.
class AgentConnection : public std::enable_shared_from_this<AgentConnection> {
  public:
    using Seconds = AgentConnectionOptions::Seconds;
    using Options = AgentConnectionOptions;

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
                                                   platform::Runtime& runtime,
                                                   Options options = {});
    // Cancels the connection.
    ~AgentConnection();
    AgentConnection(const AgentConnection&) = delete;
    AgentConnection& operator=(const AgentConnection&) = delete;

    // Returns once the connection is ready, or with its failure.
    asio::awaitable<Expected<void, AgentError>> waitUntilReady();

    // The events of `request`, in order, ending after its `hello`, `done` or `error` event, or
    // with the connection's failure. The request is sent once the connection is ready. Ending
    // the stream early (cancel, drop, a cancelled consumer) sends one `cancel` line for the
    // request, unless it has already ended. Ids must be unique among requests in flight.
    platform::EventStream<AgentEvent> request(AgentRequest request);

    // The next event of a request's stream; nothing after its last one; the connection's
    // failure (the stream's end with an AgentErrorException) as a value.
    static asio::awaitable<Expected<std::optional<AgentEvent>, AgentError>> next(
        platform::EventStream<AgentEvent>& stream);

    // The agent's hello event. An error event in reply is AgentError::remote.
    asio::awaitable<Expected<AgentEvent, AgentError>> hello();
    // The stream of a trace: target, hop and name events, then done or error.
    platform::EventStream<AgentEvent> trace(std::string host, int maxHops, int queries,
                                            std::optional<TraceMode> mode,
                                            std::optional<bool> ipv6);
    // The ARP table the agent reads after sweeping `network` (its own choice when absent).
    // An error event is AgentError::remote with its message.
    asio::awaitable<Expected<std::vector<ARPRecord>, AgentError>> arp(
        std::optional<std::string> network);

    // Ends the connection: everything open fails with AgentError::closed.
    void close();

    // Ends the connection as a TLS peer should, for a program that is about to exit: lines
    // still queued (a `cancel` among them) leave first, then close_notify and a FIN, and the
    // peer's own close is awaited; each step within `bound`. Everything open fails with
    // AgentError::closed.
    asio::awaitable<void> finish(std::chrono::milliseconds bound);

    platform::Runtime& runtime() const { return runtime_; }

    // A new request id: a random UUID in upper case.
    static std::string newRequestID();

  private:
    // Tests hand the connection states in orders that the network produces only by chance (a
    // handshake that completes while the time-out is failing the connection).
    friend struct AgentConnectionStates;

    enum class State { connecting, ready, failed };
    using Sink = platform::EventStream<AgentEvent>::Continuation;
    // Nothing once ready, else the failure.
    using ReadyWaiter = std::function<void(Expected<void, AgentError>)>;

    AgentConnection(platform::NetworkEndpoint endpoint, std::vector<std::uint8_t> key,
                    platform::Runtime& runtime, Options options);

    // All below run on the queue.
    void start();
    void connectTo(const platform::NetworkEndpoint& endpoint);
    void resolveService(const platform::NetworkEndpoint::Service& service);
    void stateChanged(const platform::ConnectionState& state);
    // read → cut lines → decode → route to the request's stream, until the connection ends.
    static asio::awaitable<void> readReplies(std::weak_ptr<AgentConnection> weak,
                                             std::shared_ptr<platform::Connection> connection);
    void fail(const AgentError& error);
    // Puts `line` into the outbox (in the order of the calls); a failure ends everything.
    void send(std::string line);
    // Sends the outbox's lines one after the other, each once the connection has room for it;
    // when finish() closes the outbox, flushes and ends `written`.
    static asio::awaitable<void> writeLines(std::weak_ptr<AgentConnection> weak,
                                            std::shared_ptr<platform::Connection> connection,
                                            platform::EventStream<std::string> lines,
                                            platform::EventStream<int>::Continuation written);
    void cancelRequest(const std::string& id);
    void addReadyWaiter(ReadyWaiter waiter);
    // Holds the connection strongly until the line is handed over.
    static asio::awaitable<void> sendWhenReady(std::shared_ptr<AgentConnection> self,
                                               AgentRequest request, Sink sink);
    std::exception_ptr failure() const;
    std::shared_ptr<platform::Connection> currentConnection();

    platform::NetworkEndpoint endpoint_;
    std::vector<std::uint8_t> key_;
    platform::Runtime& runtime_;
    platform::SerialQueue queue_;
    Options options_;

    ReplyRouter router_{replyLineLimit};
    std::vector<ReadyWaiter> readyWaiters_;
    State state_ = State::connecting;
    std::optional<AgentError> error_;
    asio::steady_timer timeoutTimer_;
    std::unique_ptr<platform::ServiceBrowser> serviceBrowser_;
    std::optional<platform::EventStream<std::string>::Continuation> outbox_;
    std::optional<platform::EventStream<int>> written_;

    // Set on the queue, read by close() from any thread.
    std::mutex connectionMutex_;
    std::shared_ptr<platform::Connection> connection_;
};

}  // namespace korvel
