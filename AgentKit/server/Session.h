#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/protocol/LineBuffer.h"
#include "AgentKit/trace/TraceRunning.h"
#include "platform/net/Connection.h"
#include "platform/runtime/SerialQueue.h"
#include "platform/runtime/Task.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvel {

// Serves one accepted client connection of the agent: cuts the byte stream into request lines,
// answers hello itself, runs at most one measurement (trace or arp) at a time through the
// runners, stops one on cancel, and writes every event back as one line.
//
// Everything but the measurement tasks runs on `queue`, the server's queue; the tasks reach the
// session only by posting to it, and hold it weakly, as do the callbacks it installs on its
// connection. The session closes when its connection fails or is cancelled: its tasks are
// cancelled and onClose is called once. Dropping the session cancels its tasks and its
// connection.
class Session : public std::enable_shared_from_this<Session> {
  public:
    using TargetCallback = std::function<void(const std::string& target)>;
    using CloseCallback = std::function<void(Session& session)>;

    // The answer to a trace or arp request while another measurement runs on the connection.
    static constexpr std::string_view busyMessage =
        "Der Agent führt gerade eine andere Messung aus.";
    // Receives ask for at most this many bytes.
    static constexpr std::size_t maxReceiveLength = 16384;

    static std::shared_ptr<Session> create(std::shared_ptr<platform::Connection> connection,
                                           std::string name,
                                           std::shared_ptr<TraceRunning> traceRunner,
                                           std::shared_ptr<ARPRunning> arpRunner,
                                           platform::SerialQueue queue, TargetCallback onTarget,
                                           CloseCallback onClose);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Installs the connection's state handler, starts the connection on the queue and issues the
    // first receive. Called once, on the queue, after the server registered the session.
    void start();
    // Cancels the connection; the session then closes through its cancelled state. Any thread.
    void cancel();

    // The ids of the measurements in progress; on the queue.
    std::vector<std::string> runningRequestIds() const;

  private:
    struct RunningTask {
        platform::TaskHandle handle;
        std::uint64_t serial;  // tells a later task under a reused id from this one
    };

    Session(std::shared_ptr<platform::Connection> connection, std::string name,
            std::shared_ptr<TraceRunning> traceRunner, std::shared_ptr<ARPRunning> arpRunner,
            platform::SerialQueue queue, TargetCallback onTarget, CloseCallback onClose);

    void receiveNext();
    void handleReceived(const std::optional<std::vector<std::uint8_t>>& content, bool isComplete,
                        bool failed);
    void handleLine(std::string_view line);
    bool sendBusyIfMeasuring(const AgentRequest& request);
    void startMeasurement(const std::string& id, platform::EventStream<AgentEvent> stream);
    void taskEnded(const std::string& id, std::uint64_t serial);
    void send(const AgentEvent& event);
    void close();

    std::shared_ptr<platform::Connection> connection_;
    std::string name_;
    std::shared_ptr<TraceRunning> traceRunner_;
    std::shared_ptr<ARPRunning> arpRunner_;
    platform::SerialQueue queue_;
    TargetCallback onTarget_;
    CloseCallback onClose_;
    LineBuffer buffer_;
    std::map<std::string, RunningTask> tasks_;
    std::uint64_t nextSerial_ = 0;
    bool closed_ = false;
};

}  // namespace korvel
