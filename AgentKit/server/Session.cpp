#include "AgentKit/server/Session.h"

#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/protocol/AgentProtocol.h"
#include "AgentKit/trace/TraceTarget.h"
#include "platform/system/SystemInfo.h"

#include <asio/awaitable.hpp>

#include <exception>

namespace korvel {

namespace {

// The operating system's version text does not change while the agent runs; read it once.
const std::string& systemText() {
    static const std::string text = platform::SystemInfo::versionText();
    return text;
}

}  // namespace

std::shared_ptr<Session> Session::create(std::shared_ptr<platform::Connection> connection,
                                         std::string name,
                                         std::shared_ptr<TraceRunning> traceRunner,
                                         std::shared_ptr<ARPRunning> arpRunner,
                                         platform::SerialQueue queue, TargetCallback onTarget,
                                         CloseCallback onClose) {
    return std::shared_ptr<Session>(new Session(
        std::move(connection), std::move(name), std::move(traceRunner), std::move(arpRunner),
        std::move(queue), std::move(onTarget), std::move(onClose)));
}

Session::Session(std::shared_ptr<platform::Connection> connection, std::string name,
                 std::shared_ptr<TraceRunning> traceRunner, std::shared_ptr<ARPRunning> arpRunner,
                 platform::SerialQueue queue, TargetCallback onTarget, CloseCallback onClose)
    : connection_(std::move(connection)),
      name_(std::move(name)),
      traceRunner_(std::move(traceRunner)),
      arpRunner_(std::move(arpRunner)),
      queue_(std::move(queue)),
      onTarget_(std::move(onTarget)),
      onClose_(std::move(onClose)),
      buffer_(AgentProtocol::maxLineLength) {
    (void)systemText();  // read the files now, not while answering on the queue
}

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
    receiveNext();
}

void Session::cancel() {
    connection_->cancel();
}

std::vector<std::string> Session::runningRequestIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, task] : tasks_) ids.push_back(id);
    return ids;
}

void Session::receiveNext() {
    std::weak_ptr<Session> weak = weak_from_this();
    connection_->receive(1, maxReceiveLength,
                         [weak](std::optional<std::vector<std::uint8_t>> content, bool isComplete,
                                std::optional<platform::NetworkError> error) {
                             if (auto self = weak.lock()) {
                                 self->handleReceived(content, isComplete, error.has_value());
                             }
                         });
}

void Session::handleReceived(const std::optional<std::vector<std::uint8_t>>& content,
                             bool isComplete, bool failed) {
    if (closed_) return;
    if (content && !content->empty()) {
        std::string_view bytes(reinterpret_cast<const char*>(content->data()), content->size());
        for (const auto& line : buffer_.append(bytes)) handleLine(line);
        if (buffer_.overflowed()) {
            // A line beyond the limit is no request; the client is not speaking the protocol.
            connection_->cancel();
            return;
        }
    }
    if (failed || isComplete) {
        connection_->cancel();
        return;
    }
    receiveNext();
}

void Session::handleLine(std::string_view line) {
    auto request = AgentCoding::decode<AgentRequest>(line);
    if (!request) return;  // not a request: ignored, the connection stays open

    switch (request->cmd) {
        case AgentRequest::Command::hello: {
            AgentEvent hello;
            hello.id = request->id;
            hello.event = AgentEvent::Kind::hello;
            hello.name = name_;
            hello.version = AgentProtocol::version;
            hello.system = systemText();
            send(hello);
            break;
        }
        case AgentRequest::Command::trace: {
            if (sendBusyIfMeasuring(*request)) return;
            // Only for the status display: an invalid host is reported by the runner itself.
            if (request->host) {
                if (auto target = TraceTarget::validate(*request->host)) {
                    if (onTarget_) onTarget_(*target);
                }
            }
            startMeasurement(request->id, traceRunner_->trace(*request));
            break;
        }
        case AgentRequest::Command::arp: {
            if (sendBusyIfMeasuring(*request)) return;
            if (request->network && onTarget_) onTarget_(*request->network);
            startMeasurement(request->id, arpRunner_->run(*request));
            break;
        }
        case AgentRequest::Command::cancel: {
            auto it = tasks_.find(request->id);
            if (it == tasks_.end()) return;
            auto handle = it->second.handle;
            tasks_.erase(it);
            handle.cancel();
            break;
        }
    }
}

bool Session::sendBusyIfMeasuring(const AgentRequest& request) {
    if (tasks_.empty()) return false;
    AgentEvent busy;
    busy.id = request.id;
    busy.event = AgentEvent::Kind::error;
    busy.message = std::string(busyMessage);
    send(busy);
    return true;
}

void Session::startMeasurement(const std::string& id, platform::EventStream<AgentEvent> stream) {
    std::weak_ptr<Session> weak = weak_from_this();
    auto serial = nextSerial_++;
    auto queue = queue_;
    auto events = std::make_shared<platform::EventStream<AgentEvent>>(std::move(stream));
    auto handle = platform::spawnTask(
        [weak, queue, events, id, serial](platform::TaskHandle task) -> asio::awaitable<void> {
            try {
                while (auto event = co_await events->next()) {
                    if (task.isCancelled()) break;
                    // Checked again on the queue: a cancel handled there after this post must
                    // still keep the event off the wire.
                    queue.post([weak, task, event = std::move(*event)] {
                        if (task.isCancelled()) return;
                        if (auto self = weak.lock()) self->send(event);
                    });
                }
            } catch (const std::exception&) {
                // Cancellation of this task, or a stream that ended with an error: either way
                // the measurement is over.
            }
            events->cancel();  // stops the producer if it is still running
            queue.post([weak, id, serial] {
                if (auto self = weak.lock()) self->taskEnded(id, serial);
            });
        });
    tasks_[id] = RunningTask{handle, serial};
}

void Session::taskEnded(const std::string& id, std::uint64_t serial) {
    // A client may cancel a request and reuse its id while the old task still winds down; the
    // old task's end must not remove the new one.
    auto it = tasks_.find(id);
    if (it != tasks_.end() && it->second.serial == serial) tasks_.erase(it);
}

void Session::send(const AgentEvent& event) {
    auto line = AgentCoding::encodeLine(event);
    if (!line) return;  // cannot be encoded: dropped
    connection_->send(std::vector<std::uint8_t>(line->begin(), line->end()));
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
