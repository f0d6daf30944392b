// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/protocol/LineBuffer.h"
#include "AgentKit/registry/RequestRegistry.h"
#include "AgentKit/registry/ToolkitSwitch.h"
#include "AgentKit/server/RequestOutcome.h"
#include "platform/net/Connection.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/Task.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Serves one accepted client connection of the agent. One coroutine loop on the connection's
// queue reads, cuts the bytes into request lines, decodes and dispatches them: hello is answered
// at once, cancel stops a measurement, and every other command is looked up in the registry,
// whose runner starts a measurement (at most one at a time, whatever its kind). Each
// measurement is an event stream consumed by a task on the same queue, which writes every event
// as one line as it arrives; so the session's state needs no lock and no hop.
//
// The loop and the tasks hold the session weakly. The session closes when its connection fails
// or is cancelled: its tasks are cancelled and onClose is called once. Dropping the session
// cancels its tasks and its connection.
class Session : public std::enable_shared_from_this<Session> {
  public:
    using TargetCallback = std::function<void(const std::string& target)>;
    using CloseCallback = std::function<void(Session& session)>;

    // The answer to a measurement request while another measurement runs on the connection.
    static constexpr std::string_view busyMessage =
        "Der Agent führt gerade eine andere Messung aus.";
    // The last event of a measurement whose stream broke off (it failed, or it ended without
    // done or error): the client must never wait for an end that does not come.
    static constexpr std::string_view brokenMessage =
        "Die Messung wurde wegen eines internen Fehlers abgebrochen.";
    // The answer to a toolkit kind while the agent's owner does not allow the toolkit.
    static constexpr std::string_view notAllowedMessage =
        "Der Besitzer dieses Agenten hat weitere Messungen nicht erlaubt.";
    // Receives ask for at most this many bytes.
    static constexpr std::size_t maxReceiveLength = 16384;

    // What a hello tells about the agent; the same for every session of a server.
    struct Identity {
        std::string name;
        std::string system;  // the operating system's version text
    };

    static std::shared_ptr<Session> create(std::shared_ptr<platform::Connection> connection,
                                           std::shared_ptr<const Identity> identity,
                                           std::shared_ptr<const RequestRegistry> requests,
                                           platform::SerialQueue queue, TargetCallback onTarget,
                                           CloseCallback onClose,
                                           std::shared_ptr<const ToolkitSwitch> toolkit = nullptr,
                                           RequestEndCallback onRequestEnded = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Installs the connection's state handler, starts the connection on the queue and the
    // session's loop. Called once, on the queue, after the server registered the session.
    void start();
    // Cancels the connection; the session then closes through its cancelled state. Any thread.
    void cancel();

    // The ids of the measurements in progress; on the queue.
    std::vector<std::string> runningRequestIds() const;

  private:
    using Events = std::shared_ptr<platform::EventStream<AgentEvent>>;
    struct RunningTask {
        platform::TaskHandle handle;
        std::uint64_t serial;  // tells a later task under a reused id from this one
    };

    Session(std::shared_ptr<platform::Connection> connection,
            std::shared_ptr<const Identity> identity,
            std::shared_ptr<const RequestRegistry> requests, platform::SerialQueue queue,
            TargetCallback onTarget, CloseCallback onClose,
            std::shared_ptr<const ToolkitSwitch> toolkit, RequestEndCallback onRequestEnded);

    // read → cut lines → decode → dispatch, until the connection ends or the session is gone.
    static asio::awaitable<void> serve(std::weak_ptr<Session> weak,
                                       std::shared_ptr<platform::Connection> connection);
    // Writes one measurement's events as they come, then forgets the measurement and reports
    // how it ended to `onEnded` (which may be empty).
    static asio::awaitable<void> forward(std::weak_ptr<Session> weak, Events events, std::string id,
                                         std::uint64_t serial, platform::TaskHandle task,
                                         AgentRequest::Command command,
                                         std::shared_ptr<const RequestEndCallback> onEnded);

    // The immediate answer to a line, if it has one (hello, busy).
    std::optional<AgentEvent> handleLine(std::string_view line);
    AgentEvent helloFor(const AgentRequest& request) const;
    void cancelRequest(const std::string& id);
    std::optional<AgentEvent> startRequest(const AgentRequest& request, MeasurementRunner& runner);
    bool toolkitAllowed() const;
    std::optional<AgentEvent> busyIfMeasuring(const AgentRequest& request) const;
    void startMeasurement(const AgentRequest& request, platform::EventStream<AgentEvent> stream);
    void reportEnd(AgentRequest::Command command, RequestOutcome outcome) const;
    void taskEnded(const std::string& id, std::uint64_t serial);
    // Waits while the connection's send queue is full; false once the connection failed.
    static asio::awaitable<bool> send(platform::Connection& connection, const AgentEvent& event);
    void close();

    std::shared_ptr<platform::Connection> connection_;
    std::shared_ptr<const Identity> identity_;
    std::shared_ptr<const RequestRegistry> requests_;
    std::shared_ptr<const ToolkitSwitch> toolkit_;  // null: the toolkit is not allowed
    platform::SerialQueue queue_;
    TargetCallback onTarget_;
    CloseCallback onClose_;
    std::shared_ptr<const RequestEndCallback> onRequestEnded_;  // holds an empty one: none
    LineBuffer buffer_;
    std::map<std::string, RunningTask> tasks_;
    std::uint64_t nextSerial_ = 0;
    bool closed_ = false;
};

}  // namespace korvel
