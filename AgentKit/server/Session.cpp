// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/server/Session.h"

#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/protocol/AgentProtocol.h"

#include <exception>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

namespace korvel {

std::shared_ptr<Session> Session::create(std::shared_ptr<platform::Connection> connection,
                                         std::shared_ptr<const Identity> identity,
                                         std::shared_ptr<const RequestRegistry> requests,
                                         platform::SerialQueue queue, TargetCallback onTarget,
                                         CloseCallback onClose,
                                         std::shared_ptr<const ToolkitSwitch> toolkit,
                                         RequestEndCallback onRequestEnded) {
    return std::shared_ptr<Session>(new Session(
        std::move(connection), std::move(identity), std::move(requests), std::move(queue),
        std::move(onTarget), std::move(onClose), std::move(toolkit), std::move(onRequestEnded)));
}

Session::Session(std::shared_ptr<platform::Connection> connection,
                 std::shared_ptr<const Identity> identity,
                 std::shared_ptr<const RequestRegistry> requests, platform::SerialQueue queue,
                 TargetCallback onTarget, CloseCallback onClose,
                 std::shared_ptr<const ToolkitSwitch> toolkit, RequestEndCallback onRequestEnded)
    : connection_(std::move(connection)),
      identity_(std::move(identity)),
      requests_(std::move(requests)),
      toolkit_(std::move(toolkit)),
      queue_(std::move(queue)),
      onTarget_(std::move(onTarget)),
      onClose_(std::move(onClose)),
      onRequestEnded_(std::make_shared<const RequestEndCallback>(std::move(onRequestEnded))),
      buffer_(AgentProtocol::maxLineLength) {}

Session::~Session() {
    // A dropped session leaves nothing running behind it.
    for (auto& [id, task] : tasks_) task.handle.cancel();
    connection_->cancel();
}

void Session::start() {
    std::weak_ptr<Session> weak = weak_from_this();
    connection_->setStateHandler([weak](const platform::ConnectionState& state) {
        using Kind = platform::ConnectionState::Kind;
        if (state.kind != Kind::failed && state.kind != Kind::cancelled) return;
        if (auto self = weak.lock()) self->close();
    });
    connection_->start(queue_);
    platform::spawnTask(queue_.executor(), [weak, connection = connection_](platform::TaskHandle) {
        return serve(weak, connection);
    });
}

void Session::cancel() {
    connection_->cancel();
}

std::vector<std::string> Session::runningRequestIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, task] : tasks_) ids.push_back(id);
    return ids;
}

asio::awaitable<void> Session::serve(std::weak_ptr<Session> weak,
                                     std::shared_ptr<platform::Connection> connection) {
    for (;;) {
        auto received = co_await connection->receive(1, maxReceiveLength);
        // Held only until the next read: a session the server dropped is not kept alive here.
        auto self = weak.lock();
        if (!self || self->closed_) co_return;
        if (!received) {
            connection->cancel();
            co_return;
        }
        if (!received->bytes.empty()) {
            std::string_view bytes(reinterpret_cast<const char*>(received->bytes.data()),
                                   received->bytes.size());
            for (const auto& line : self->buffer_.append(bytes)) {
                // A session closed meanwhile (the server stopped, the connection failed)
                // answers none of the lines still buffered.
                if (self->closed_) co_return;
                // A reply waits for room in the send queue: a client that sends requests and
                // never reads the answers stops being read from.
                auto reply = self->handleLine(line);
                if (!reply) continue;
                bool sent = co_await send(*connection, *reply);
                if (!sent) {
                    connection->cancel();
                    co_return;
                }
            }
            if (self->buffer_.overflowed()) {
                // A line beyond the limit is no request; the client is not speaking the protocol.
                connection->cancel();
                co_return;
            }
        }
        if (received->isComplete) {
            connection->cancel();
            co_return;
        }
    }
}

std::optional<AgentEvent> Session::handleLine(std::string_view line) {
    auto request = AgentCoding::decode<AgentRequest>(line);
    if (!request) return std::nullopt;  // not a request: ignored, the connection stays open

    if (request->cmd == AgentRequest::Command::hello) return helloFor(*request);
    if (request->cmd == AgentRequest::Command::cancel) {
        cancelRequest(request->id);
        return std::nullopt;
    }
    // A kind this agent does not run is ignored like an unknown one.
    if (MeasurementRunner* runner = requests_ ? requests_->find(request->cmd) : nullptr) {
        return startRequest(*request, *runner);
    }
    return std::nullopt;
}

AgentEvent Session::helloFor(const AgentRequest& request) const {
    AgentEvent hello{.id = request.id, .event = AgentEvent::Kind::hello};
    hello.name = identity_->name;
    hello.version = AgentProtocol::version;
    hello.system = identity_->system;
    hello.requests = requests_ ? requests_->served(toolkitAllowed()) : std::vector<std::string>{};
    return hello;
}

void Session::cancelRequest(const std::string& id) {
    auto it = tasks_.find(id);
    if (it == tasks_.end()) return;
    auto handle = it->second.handle;
    tasks_.erase(it);
    // Seen by the task at its next event, on this same queue: nothing more is sent.
    handle.cancel();
}

bool Session::toolkitAllowed() const {
    return toolkit_ && toolkit_->isAllowed();
}

std::optional<AgentEvent> Session::startRequest(const AgentRequest& request,
                                                MeasurementRunner& runner) {
    // Read for every request: the owner's switch applies to the next one, not the next session.
    if (requests_->needsToolkit(request.cmd) && !toolkitAllowed()) {
        reportEnd(request.cmd, RequestOutcome::refused);
        return AgentEvent::error(request.id, std::string(notAllowedMessage));
    }
    if (auto busy = busyIfMeasuring(request)) {
        reportEnd(request.cmd, RequestOutcome::busy);
        return busy;
    }
    // Only for the status display: a request the runner refuses is reported by the run itself.
    if (onTarget_) {
        if (auto target = runner.target(request)) onTarget_(*target);
    }
    startMeasurement(request, runner.run(request));
    return std::nullopt;
}

void Session::reportEnd(AgentRequest::Command command, RequestOutcome outcome) const {
    if (*onRequestEnded_) (*onRequestEnded_)(command, outcome);
}

std::optional<AgentEvent> Session::busyIfMeasuring(const AgentRequest& request) const {
    if (tasks_.empty()) return std::nullopt;
    return AgentEvent::error(request.id, std::string(busyMessage));
}

void Session::startMeasurement(const AgentRequest& request,
                               platform::EventStream<AgentEvent> stream) {
    const std::string& id = request.id;
    auto serial = nextSerial_++;
    auto events = std::make_shared<platform::EventStream<AgentEvent>>(std::move(stream));
    // Registered first: on this queue the task starts at once, and a stream that is already over
    // (a refused request) ends it, and removes the entry, before spawnTask returns.
    tasks_[id] = RunningTask{{}, serial};
    auto handle = platform::spawnTask(
        queue_.executor(), [weak = weak_from_this(), events, id, serial, command = request.cmd,
                            onEnded = onRequestEnded_](platform::TaskHandle task) {
            return forward(weak, events, id, serial, task, command, onEnded);
        });
    if (auto it = tasks_.find(id); it != tasks_.end() && it->second.serial == serial) {
        it->second.handle = handle;
    }
}

asio::awaitable<void> Session::forward(std::weak_ptr<Session> weak, Events events, std::string id,
                                       std::uint64_t serial, platform::TaskHandle task,
                                       AgentRequest::Command command,
                                       std::shared_ptr<const RequestEndCallback> onEnded) {
    bool finalSent = false;
    auto outcome = RequestOutcome::error;
    std::exception_ptr failure;
    try {
        while (auto event = co_await events->next()) {
            if (task.isCancelled()) break;
            finalSent =
                event->event == AgentEvent::Kind::done || event->event == AgentEvent::Kind::error;
            if (event->event == AgentEvent::Kind::done) outcome = RequestOutcome::done;
            // A session that is gone drops the rest; its close cancelled this task anyway. The
            // next event is taken once this one has room in the send queue.
            auto self = weak.lock();
            if (!self) continue;
            auto connection = self->connection_;
            self.reset();
            co_await send(*connection, *event);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    events->cancel();  // stops the producer if it is still running
    // Counted even when the session is gone: its close cancelled the request.
    if (!finalSent && task.isCancelled()) outcome = RequestOutcome::cancelled;
    if (*onEnded) (*onEnded)(command, outcome);
    auto self = weak.lock();
    if (!self) co_return;
    if (!task.isCancelled() && !finalSent) {
        if (failure && !platform::isCancellation(failure)) {
            platform::reportUnexpected("measurement", failure);
        }
        auto connection = self->connection_;
        auto broken = AgentEvent::error(id, std::string(brokenMessage));
        co_await send(*connection, broken);
    }
    self->taskEnded(id, serial);
}

void Session::taskEnded(const std::string& id, std::uint64_t serial) {
    // A client may cancel a request and reuse its id while the old task still winds down; the
    // old task's end must not remove the new one.
    auto it = tasks_.find(id);
    if (it != tasks_.end() && it->second.serial == serial) tasks_.erase(it);
}

asio::awaitable<bool> Session::send(platform::Connection& connection, const AgentEvent& event) {
    auto line = AgentCoding::encodeLine(event);
    if (!line) co_return true;  // cannot be encoded: dropped, the connection is fine
    // A failed send needs no answer here: the connection's failure closes the session.
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(line->data()),
                                        line->size());
    co_return (co_await connection.send(bytes)).hasValue();
}

void Session::close() {
    if (closed_) return;
    closed_ = true;
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& [id, task] : tasks) task.handle.cancel();
    if (onClose_) onClose_(*this);
}

}  // namespace korvel
