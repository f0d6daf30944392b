#include "AgentKit/trace/TraceRun.h"

#include "AgentKit/protocol/AgentProtocol.h"
#include "AgentKit/trace/ReverseLookup.h"
#include "AgentKit/trace/TracerouteParser.h"
#include "SubnetKit/text/UnicodeText.h"

#include <asio/dispatch.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include <signal.h>

#include <chrono>
#include <utility>
#include <variant>

namespace korvel {
namespace {

// Lookups still running after 40 checks 0.1 s apart are abandoned; their names are dropped.
constexpr auto kLookupWait = std::chrono::milliseconds(40 * 100);

}  // namespace

std::error_code TraceRun::start(const Continuation& continuation, const std::string& id,
                                const std::string& program,
                                const std::vector<std::string>& arguments,
                                platform::Runtime& runtime) {
    auto run = std::make_shared<TraceRun>(continuation, id, runtime);
    std::error_code error;
    run->child_ = platform::ChildProcess::start(run->strand_, program, arguments, error);
    if (!run->child_) return error;

    // Installed after the launch: a stream that is already over runs the handler at once.
    std::weak_ptr<TraceRun> weak = run;
    run->continuation_.onTermination([weak](platform::Termination why) {
        if (why != platform::Termination::cancelled) return;
        if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->terminateChild(); });
    });
    asio::dispatch(run->strand_, [run] {
        run->waitForLines(&platform::ChildProcess::standardOutput, &TraceRun::output_,
                          &TraceRun::handleOutputLine);
        run->waitForLines(&platform::ChildProcess::standardError, &TraceRun::errors_,
                          &TraceRun::handleErrorLine);
        run->waitForExit();
    });
    return {};
}

TraceRun::TraceRun(const Continuation& continuation, std::string id, platform::Runtime& runtime)
    : strand_(asio::make_strand(runtime.io())),
      runtime_(runtime),
      continuation_(continuation),
      id_(std::move(id)),
      output_(AgentProtocol::maxLineLength),
      errors_(AgentProtocol::maxLineLength),
      lookupDeadline_(strand_),
      chunk_(64 * 1024) {}

void TraceRun::waitForLines(PipeAccessor pipe, LineBuffer TraceRun::*buffer, LineHandler handle) {
    (child_.get()->*pipe)().async_wait(
        asio::posix::stream_descriptor::wait_read,
        [self = shared_from_this(), pipe, buffer, handle](std::error_code error) {
            if (error || self->exit_ || !self->child_) return;
            if (self->readAvailable((self->child_.get()->*pipe)(), self.get()->*buffer, handle))
                self->waitForLines(pipe, buffer, handle);
        });
}

void TraceRun::waitForExit() {
    child_->exitNotifier().async_wait(
        asio::posix::stream_descriptor::wait_read,
        [self = shared_from_this()](std::error_code error) {
            if (!self->child_) return;
            if (!error && !self->child_->reap()) {
                self->waitForExit();  // woken without an exit; keep waiting
                return;
            }
            self->childExited();
        });
}

bool TraceRun::readAvailable(asio::posix::stream_descriptor& pipe, LineBuffer& buffer,
                             LineHandler handle) {
    for (;;) {
        std::error_code error;
        std::size_t count = pipe.read_some(asio::buffer(chunk_), error);
        if (error == asio::error::would_block || error == asio::error::try_again) return true;
        if (error == asio::error::interrupted) continue;
        if (error) return false;  // end of file, or unreadable: no more data
        for (const auto& line : buffer.append(std::string_view(chunk_.data(), count)))
            (this->*handle)(line);
    }
}

void TraceRun::handleOutputLine(const std::string& line) {
    auto parsed = TracerouteParser::parse(line);
    if (auto* target = std::get_if<TracerouteParser::Target>(&parsed)) {
        emit({.id = id_,
              .event = AgentEvent::Kind::target,
              .host = target->host,
              .address = target->address});
    } else if (auto* hop = std::get_if<TraceHop>(&parsed)) {
        emit({.id = id_, .event = AgentEvent::Kind::hop, .hop = *hop});
        for (const auto& address : hop->distinctAddresses()) {
            ++hops_;
            if (seen_.insert(address).second) lookUp(address, hop->ttl);
        }
    }
}

void TraceRun::handleErrorLine(const std::string& line) {
    auto parsed = TracerouteParser::parse(line);
    if (auto* target = std::get_if<TracerouteParser::Target>(&parsed)) {
        emit({.id = id_,
              .event = AgentEvent::Kind::target,
              .host = target->host,
              .address = target->address});
        return;
    }
    // Everything else, hop-like lines included, is what went wrong.
    if (!errorText_) errorText_.emplace();
    *errorText_ += UnicodeText::sanitized(line);
    *errorText_ += '\n';
}

void TraceRun::childExited() {
    exit_ = child_->exit().value_or(platform::ChildProcess::Exit{});
    child_->standardOutput().cancel();
    child_->standardError().cancel();

    // What the child wrote before it exited is all in the pipes now. Complete lines are handled
    // as while it ran, wherever the race between exit and readiness left them. Only a last line
    // without a line feed is merely reported: no name lookup, and it does not count as a hop.
    // A grandchild that kept a pipe open cannot hold the run up: only what is there is read.
    readAvailable(child_->standardOutput(), output_, &TraceRun::handleOutputLine);
    for (const auto& line : output_.append("\n")) {
        auto parsed = TracerouteParser::parse(line);
        if (auto* hop = std::get_if<TraceHop>(&parsed)) {
            emit({.id = id_, .event = AgentEvent::Kind::hop, .hop = *hop});
        }
    }
    readAvailable(child_->standardError(), errors_, &TraceRun::handleErrorLine);
    for (const auto& line : errors_.append("\n")) handleErrorLine(line);

    if (pendingLookups_ == 0) {
        complete();
        return;
    }
    lookupDeadline_.expires_after(kLookupWait);
    lookupDeadline_.async_wait([self = shared_from_this()](std::error_code error) {
        if (!error) self->complete();
    });
}

void TraceRun::lookUp(const std::string& address, int ttl) {
    ++pendingLookups_;
    runtime_.runOnWorker([self = shared_from_this(), address, ttl] {
        auto name = ReverseLookup::hostName(address);
        asio::post(self->strand_, [self, address, ttl, name = std::move(name)] {
            if (name) {
                AgentEvent event{
                    .id = self->id_, .event = AgentEvent::Kind::name, .address = address};
                event.hop = TraceHop{ttl, {}};
                event.hostname = *name;
                self->emit(std::move(event));
            }
            self->lookupFinished();
        });
    });
}

void TraceRun::lookupFinished() {
    --pendingLookups_;
    if (exit_ && pendingLookups_ == 0) complete();
}

void TraceRun::complete() {
    if (completed_) return;
    completed_ = true;
    lookupDeadline_.cancel();
    if (exit_->status() != 0 && hops_ == 0 && errorText_) {
        emit({.id = id_,
              .event = AgentEvent::Kind::error,
              .message = std::string(UnicodeText::trimWhitespace(*errorText_))});
    } else {
        emit({.id = id_, .event = AgentEvent::Kind::done});
    }
    continuation_.finish();
    child_
        .reset();  // closes the pipes and the process descriptor now, not when the last lookup ends
}

void TraceRun::terminateChild() {
    if (child_ && !exit_) child_->signal(SIGTERM);
}

void TraceRun::emit(AgentEvent event) {
    // After the consumer ended the stream, or after the final event, this drops the event.
    continuation_.yield(std::move(event));
}

}  // namespace korvel
