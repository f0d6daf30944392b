#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/protocol/LineBuffer.h"
#include "platform/runtime/EventStream.h"
#include "platform/runtime/Runtime.h"
#include "platform/system/ChildProcess.h"

#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <vector>

namespace korvel {

// One traceroute child and the events made from its output. Everything here runs on the run's
// own strand, so its state needs no lock; reverse lookups run on the worker pool and report
// back to the strand. The run keeps itself alive through its pending waits and lookups.
class TraceRun : public std::enable_shared_from_this<TraceRun> {
  public:
    using Continuation = platform::EventStream<AgentEvent>::Continuation;

    // Launches `program` and streams its events into `continuation`, which the run finishes.
    // Returns the launch error instead, leaving the stream to the caller.
    static std::error_code start(const Continuation& continuation, const std::string& id,
                                 const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 platform::Runtime& runtime);

    TraceRun(const Continuation& continuation, std::string id, platform::Runtime& runtime);

  private:
    using Strand = asio::strand<asio::io_context::executor_type>;
    using LineHandler = void (TraceRun::*)(const std::string&);
    using PipeAccessor = asio::posix::stream_descriptor& (platform::ChildProcess::*)();

    // Reads the child's pipe as it becomes readable, handing each complete line to `handle`.
    void waitForLines(PipeAccessor pipe, LineBuffer TraceRun::*buffer, LineHandler handle);
    void waitForExit();
    void childExited();
    // Reads what the pipe holds now; false once it reached its end or failed.
    bool readAvailable(asio::posix::stream_descriptor& pipe, LineBuffer& buffer,
                       LineHandler handle);
    void handleOutputLine(const std::string& line);
    void handleErrorLine(const std::string& line);
    void lookUp(const std::string& address, int ttl);
    void lookupFinished();
    void complete();
    void terminateChild();
    void emit(AgentEvent event);

    Strand strand_;
    platform::Runtime& runtime_;
    Continuation continuation_;
    std::string id_;
    std::unique_ptr<platform::ChildProcess> child_;
    std::optional<platform::ChildProcess::Exit> exit_;
    LineBuffer output_;
    LineBuffer errors_;
    std::set<std::string> seen_;            // hop addresses whose name was asked for
    std::optional<std::string> errorText_;  // standard error's lines, each ending in a line feed
    int hops_ = 0;                          // distinct addresses per hop line, summed
    int pendingLookups_ = 0;
    bool completed_ = false;
    asio::steady_timer lookupDeadline_;
    std::vector<char> chunk_;
};

}  // namespace korvel
