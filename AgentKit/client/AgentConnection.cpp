// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/client/AgentConnection.h"

#include "AgentKit/client/AgentBrowser.h"
#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/protocol/AgentErrorException.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "AgentKit/server/AgentTLS.h"
#include "platform/dnssd/ServiceBrowser.h"

#include <openssl/rand.h>

#include "platform/runtime/Task.h"

#include <asio/use_awaitable.hpp>

#include <cmath>
#include <cstdio>
#include <span>
#include <stdexcept>

namespace korvel {

namespace {

std::exception_ptr errorPointer(const AgentError& error) {
    return std::make_exception_ptr(AgentErrorException(error));
}

const char* const timeoutText =
    "Keine Verbindung zum Agent – der Kopplungscode stimmt vermutlich nicht, oder der Agent "
    "ist nicht erreichbar.";

}  // namespace

std::string AgentConnection::newRequestID() {
    std::uint8_t bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        throw std::runtime_error("no random bytes for a request id");
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                  bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::shared_ptr<AgentConnection> AgentConnection::create(platform::NetworkEndpoint endpoint,
                                                         std::string_view code,
                                                         platform::Runtime& runtime,
                                                         Options options) {
    auto seconds = options.connectTimeout.count();
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 86400) {
        throw std::invalid_argument(
            "AgentConnection needs a connect time-out of more than 0 and at most 86400 s");
    }
    auto key = AgentPairing::key(code);
    if (!key) throw AgentErrorException(AgentError::invalidCode());
    std::shared_ptr<AgentConnection> connection(new AgentConnection(
        std::move(endpoint), std::vector<std::uint8_t>(key->begin(), key->end()), runtime,
        std::move(options)));
    connection->queue_.post([weak = connection->weak_from_this()] {
        if (auto self = weak.lock()) self->start();
    });
    return connection;
}

AgentConnection::AgentConnection(platform::NetworkEndpoint endpoint, std::vector<std::uint8_t> key,
                                 platform::Runtime& runtime, Options options)
    : endpoint_(std::move(endpoint)),
      key_(std::move(key)),
      runtime_(runtime),
      queue_("AgentKit.Client", runtime),
      options_(std::move(options)),
      timeoutTimer_(queue_.executor()) {
    if (!options_.browse) {
        options_.browse = [](const std::string& type, const platform::SerialQueue& queue,
                             platform::ServiceBrowser::ResultsHandler handler) {
            return std::make_unique<platform::ServiceBrowser>(type, queue, std::move(handler));
        };
    }
}

AgentConnection::~AgentConnection() {
    // The last reference may go on the queue or anywhere else; the connection layer's cancel
    // is callable from any thread. Streams still open have lost their producer: end them.
    router_.failAll(errorPointer(AgentError::closed()));
    if (outbox_) outbox_->finish();
    if (connection_) connection_->cancel();
}

void AgentConnection::start() {
    timeoutTimer_.expires_after(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(options_.connectTimeout));
    timeoutTimer_.async_wait([weak = weak_from_this()](const std::error_code& error) {
        if (error) return;
        auto self = weak.lock();
        if (!self || self->state_ != State::connecting) return;
        bool resolved = self->currentConnection() != nullptr;
        // Still looking for a DNS-SD instance after the whole time: it is not there.
        self->fail(AgentError::connectionFailed(resolved ? timeoutText
                                                         : "Der Agent wurde nicht gefunden."));
    });
    if (const auto* service = endpoint_.asService()) {
        resolveService(*service);
    } else {
        connectTo(endpoint_);
    }
}

void AgentConnection::resolveService(const platform::NetworkEndpoint::Service& service) {
    // The connection layer connects to hosts and ports only: browse for the instance and try
    // every address it was resolved to, in turn.
    auto found = [weak = weak_from_this(),
                  service](const std::vector<platform::DiscoveredService>& found) {
        auto self = weak.lock();
        if (!self || !self->serviceBrowser_ || self->state_ != State::connecting) return;
        for (const auto& agent : AgentBrowser::agentsIn(found)) {
            const auto* candidate = agent.endpoint.asService();
            if (!candidate || candidate->name != service.name || agent.addresses.empty()) {
                continue;
            }
            // The browser goes once this handler has returned, never inside it.
            self->queue_.post([browser = std::move(self->serviceBrowser_)] {});
            self->connectTo(platform::NetworkEndpoint::anyOf(agent.addresses));
            return;
        }
    };
    try {
        serviceBrowser_ = options_.browse(service.type, queue_, found);
    } catch (const std::exception& error) {
        // Without Avahi's event loop there is no way to find the agent; that is this
        // connection's failure, not the program's.
        fail(AgentError::connectionFailed(std::string("Der Agent wurde nicht gefunden (") +
                                          error.what() + ")."));
    }
}

void AgentConnection::connectTo(const platform::NetworkEndpoint& endpoint) {
    std::span<const std::uint8_t, 32> key(key_.data(), 32);
    auto connection = platform::Connection::create(endpoint, AgentTLS::parameters(key), runtime_);
    connection->setStateHandler([weak = weak_from_this()](const platform::ConnectionState& state) {
        if (auto self = weak.lock()) self->stateChanged(state);
    });
    {
        std::lock_guard lock(connectionMutex_);
        connection_ = connection;
    }
    connection->start(queue_);
    platform::spawnTask(queue_.executor(),
                        [weak = weak_from_this(), connection](platform::TaskHandle) {
                            return readReplies(weak, connection);
                        });
    auto [lines, outbox] = platform::EventStream<std::string>::create();
    // Named, not bound: a structured binding cannot be captured by a lambda everywhere yet.
    auto writtenPair = platform::EventStream<int>::create();
    auto writtenSink = writtenPair.second;
    outbox_.emplace(outbox);
    written_.emplace(std::move(writtenPair.first));
    auto linesHeld = std::make_shared<platform::EventStream<std::string>>(std::move(lines));
    platform::spawnFeeding(
        queue_.executor(), writtenSink,
        [weak = weak_from_this(), connection, linesHeld, writtenSink](platform::TaskHandle) {
            return writeLines(weak, connection, std::move(*linesHeld), writtenSink);
        });
}

void AgentConnection::stateChanged(const platform::ConnectionState& state) {
    using Kind = platform::ConnectionState::Kind;
    switch (state.kind) {
        case Kind::waiting:
        case Kind::failed:
            fail(AgentError::connectionFailed(
                state.error ? AgentBrowser::failureText(*state.error)
                            : AgentBrowser::failureText(platform::NetworkError::posix(EIO))));
            break;
        case Kind::ready: {
            // A ready state that comes after the time-out (or any other failure) changes
            // nothing: the connection is already cancelled.
            if (state_ != State::connecting) break;
            state_ = State::ready;
            timeoutTimer_.cancel();
            auto waiters = std::move(readyWaiters_);
            readyWaiters_.clear();
            for (auto& waiter : waiters) waiter({});
            break;
        }
        case Kind::cancelled:
            fail(AgentError::closed());
            break;
        case Kind::setup:
        case Kind::preparing:
            break;
    }
}

asio::awaitable<void> AgentConnection::readReplies(
    std::weak_ptr<AgentConnection> weak, std::shared_ptr<platform::Connection> connection) {
    for (;;) {
        auto received = co_await connection->receive(1, 16384);
        // Held only until the next read: a dropped connection object is not kept alive here.
        auto self = weak.lock();
        if (!self || self->state_ == State::failed) co_return;
        if (!received) {
            // Cancelled is our own close.
            self->fail(
                received.error().isPosix(ECANCELED)
                    ? AgentError::closed()
                    : AgentError::connectionFailed(AgentBrowser::failureText(received.error())));
            co_return;
        }
        if (!received->bytes.empty()) {
            std::string_view bytes(reinterpret_cast<const char*>(received->bytes.data()),
                                   received->bytes.size());
            if (!self->router_.receive(bytes)) {
                self->fail(AgentError::connectionFailed("Ungültige Antwort des Agents."));
                co_return;
            }
        }
        if (received->isComplete) {
            self->fail(AgentError::closed());
            co_return;
        }
    }
}

void AgentConnection::fail(const AgentError& error) {
    if (state_ == State::failed) return;
    state_ = State::failed;
    error_ = error;
    timeoutTimer_.cancel();
    serviceBrowser_.reset();
    auto waiters = std::move(readyWaiters_);
    readyWaiters_.clear();
    for (auto& waiter : waiters) waiter(error);
    router_.failAll(errorPointer(error));
    // The writer ends too (nothing is sent after a failure).
    if (outbox_) outbox_->finish();
    std::lock_guard lock(connectionMutex_);
    if (connection_) connection_->cancel();
}

std::exception_ptr AgentConnection::failure() const {
    return errorPointer(error_.value_or(AgentError::closed()));
}

void AgentConnection::addReadyWaiter(ReadyWaiter waiter) {
    switch (state_) {
        case State::ready:
            waiter({});
            break;
        case State::failed:
            waiter(error_.value_or(AgentError::closed()));
            break;
        case State::connecting:
            readyWaiters_.push_back(std::move(waiter));
            break;
    }
}

asio::awaitable<Expected<void, AgentError>> AgentConnection::waitUntilReady() {
    // The initiation captures raw pointers only (GCC 12 may destroy temporaries of a co_await
    // expression twice); the caller holds the connection for the wait.
    AgentConnection* raw = this;
    Expected<void, AgentError> result;
    Expected<void, AgentError>* resultSlot = &result;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [raw, resultSlot](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            raw->queue_.post([raw, resultSlot, shared] {
                raw->addReadyWaiter([resultSlot, shared](Expected<void, AgentError> ready) {
                    *resultSlot = std::move(ready);
                    auto executor = asio::get_associated_executor(*shared);
                    asio::post(executor, [shared]() mutable { std::move (*shared)(); });
                });
            });
        },
        asio::use_awaitable);
    co_return result;
}

asio::awaitable<Expected<std::optional<AgentEvent>, AgentError>> AgentConnection::next(
    platform::EventStream<AgentEvent>& stream) {
    using Result = Expected<std::optional<AgentEvent>, AgentError>;
    std::optional<AgentError> failure;
    try {
        auto event = co_await stream.next();
        co_return Result(std::move(event));
    } catch (const AgentErrorException& error) {
        failure = error.error();
    }
    co_return Result(*failure);
}

platform::EventStream<AgentEvent> AgentConnection::request(AgentRequest request) {
    auto created = platform::EventStream<AgentEvent>::create();
    auto& stream = created.first;
    auto sink = created.second;
    sink.onTermination([weak = weak_from_this(), id = request.id](platform::Termination why) {
        // Only a consumer that stops early cancels; a stream that ended by its final event or
        // the connection's failure has nothing left to cancel.
        if (why != platform::Termination::cancelled) return;
        auto self = weak.lock();
        if (!self) return;
        self->queue_.post([self, id] { self->cancelRequest(id); });
    });
    platform::spawnFeeding(queue_.executor(), sink,
                           [self = shared_from_this(), request = std::move(request),
                            sink](platform::TaskHandle) mutable {
                               return sendWhenReady(self, std::move(request), sink);
                           });
    return std::move(stream);
}

asio::awaitable<void> AgentConnection::sendWhenReady(std::shared_ptr<AgentConnection> self,
                                                     AgentRequest request, Sink sink) {
    auto ready = co_await self->waitUntilReady();
    if (!ready) {
        sink.finish(errorPointer(ready.error()));
        co_return;
    }
    auto line = AgentCoding::encodeLine(request);
    if (!line) {
        sink.finish(std::make_exception_ptr(std::invalid_argument("request cannot be encoded")));
        co_return;
    }
    // Back on the queue (the strand this coroutine runs on).
    if (self->state_ == State::failed) {
        sink.finish(self->failure());
        co_return;
    }
    // A consumer that gave up before the line left needs no cancel: the line is not sent.
    if (sink.isTerminated()) co_return;
    self->router_.add(request.id, sink);
    self->send(std::move(*line));
}

void AgentConnection::send(std::string line) {
    if (outbox_) outbox_->yield(std::move(line));
}

asio::awaitable<void> AgentConnection::writeLines(
    std::weak_ptr<AgentConnection> weak, std::shared_ptr<platform::Connection> connection,
    platform::EventStream<std::string> lines, platform::EventStream<int>::Continuation written) {
    while (auto line = co_await lines.next()) {
        std::span<const std::uint8_t> content(reinterpret_cast<const std::uint8_t*>(line->data()),
                                              line->size());
        auto sent = co_await connection->send(content);
        if (sent) continue;
        if (auto self = weak.lock(); self && !sent.error().isPosix(ECANCELED)) {
            self->fail(AgentError::connectionFailed(AgentBrowser::failureText(sent.error())));
        }
        break;
    }
    // The outbox is closed by finish(): what is queued leaves, then close_notify and a FIN.
    (void)co_await connection->flush();
    written.finish();
}

void AgentConnection::cancelRequest(const std::string& id) {
    if (!router_.remove(id)) return;  // already ended: nothing to cancel
    if (state_ != State::ready) return;
    AgentRequest cancel;
    cancel.id = id;
    cancel.cmd = AgentRequest::Command::cancel;
    if (auto line = AgentCoding::encodeLine(cancel)) send(std::move(*line));
}

std::shared_ptr<platform::Connection> AgentConnection::currentConnection() {
    std::lock_guard lock(connectionMutex_);
    return connection_;
}

asio::awaitable<void> AgentConnection::finish(std::chrono::milliseconds bound) {
    auto created = platform::EventStream<int>::create();
    auto& closed = created.first;
    auto closedSink = created.second;
    // A task on the queue starts after everything posted there before (the cancel of a request
    // that Ctrl-C ended), so its line is in the outbox by then.
    platform::spawnFeeding(queue_.executor(), closedSink,
                           [self = shared_from_this(), bound,
                            closedSink](platform::TaskHandle) -> asio::awaitable<void> {
                               if (auto connection = self->currentConnection()) {
                                   // A peer that reads nothing cannot hold the exit up for longer
                                   // than the bound.
                                   asio::steady_timer guard(co_await asio::this_coro::executor,
                                                            bound);
                                   guard.async_wait([connection](const std::error_code& error) {
                                       if (!error) connection->cancel();
                                   });
                                   if (self->outbox_) self->outbox_->finish();
                                   if (self->written_) {
                                       auto written = std::move(*self->written_);
                                       self->written_.reset();
                                       while (co_await written.next()) {
                                       }
                                   }
                                   guard.cancel();
                                   co_await connection->closeGracefully(bound);
                               }
                               self->fail(AgentError::closed());
                               closedSink.finish();
                           });
    while (co_await closed.next()) {
    }
}

void AgentConnection::close() {
    queue_.post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->fail(AgentError::closed());
    });
    std::lock_guard lock(connectionMutex_);
    if (connection_) connection_->cancel();
}

asio::awaitable<Expected<AgentEvent, AgentError>> AgentConnection::hello() {
    using Result = Expected<AgentEvent, AgentError>;
    AgentRequest request;
    request.id = newRequestID();
    request.cmd = AgentRequest::Command::hello;
    auto stream = this->request(std::move(request));
    for (;;) {
        auto event = co_await next(stream);
        if (!event) co_return Result(event.error());
        if (!event.value()) break;
        auto& reply = *event.value();
        if (reply.event == AgentEvent::Kind::hello) co_return Result(std::move(reply));
        // An agent that refuses the hello says why; that beats "closed".
        if (reply.event == AgentEvent::Kind::error) {
            co_return Result(AgentError::remote(reply.message.value_or("Fehler")));
        }
    }
    co_return Result(AgentError::closed());
}

platform::EventStream<AgentEvent> AgentConnection::trace(std::string host, int maxHops, int queries,
                                                         std::optional<TraceMode> mode,
                                                         std::optional<bool> ipv6) {
    AgentRequest request;
    request.id = newRequestID();
    request.cmd = AgentRequest::Command::trace;
    request.host = std::move(host);
    request.maxHops = maxHops;
    request.queries = queries;
    request.mode = mode;
    request.ipv6 = ipv6;
    return this->request(std::move(request));
}

asio::awaitable<Expected<std::vector<ARPRecord>, AgentError>> AgentConnection::arp(
    std::optional<std::string> network) {
    using Result = Expected<std::vector<ARPRecord>, AgentError>;
    AgentRequest request;
    request.id = newRequestID();
    request.cmd = AgentRequest::Command::arp;
    request.network = std::move(network);
    auto stream = this->request(std::move(request));
    std::vector<ARPRecord> entries;
    for (;;) {
        auto event = co_await next(stream);
        if (!event) co_return Result(event.error());
        if (!event.value()) break;
        auto& reply = *event.value();
        if (reply.event == AgentEvent::Kind::arp) {
            entries = reply.entries.value_or(std::vector<ARPRecord>{});
        } else if (reply.event == AgentEvent::Kind::error) {
            co_return Result(AgentError::remote(reply.message.value_or("Fehler")));
        }
    }
    co_return Result(std::move(entries));
}

}  // namespace korvel
