// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/trace/TraceRun.h"

#include "AgentKit/protocol/AgentProtocol.h"
#include "AgentKit/protocol/LineBuffer.h"
#include "AgentKit/trace/TracerouteParser.h"
#include "Common/text/UnicodeText.h"
#include "platform/runtime/Blocking.h"
#include "platform/runtime/Task.h"
#include "platform/system/ChildProcess.h"

#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <signal.h>

#include <chrono>
#include <memory>
#include <set>
#include <utility>
#include <variant>

namespace korvel::TraceRun {
namespace {

// Lookups still running 4 s after the child exited are abandoned; their names are dropped.
constexpr auto kLookupWait = std::chrono::seconds(4);

using platform::ChildProcess;
using Pipe = asio::posix::stream_descriptor;

// Everything a run works with. Only its coroutines touch it, all on `strand`.
struct State {
    State(const Continuation& events, std::string id, platform::Runtime& runtime, NameLookup lookup)
        : strand(asio::make_strand(runtime.io())),
          runtime(runtime),
          events(events),
          id(std::move(id)),
          lookup(std::move(lookup)),
          output(AgentProtocol::maxLineLength),
          errors(AgentProtocol::maxLineLength),
          lookupsDone(strand),
          chunk(64 * 1024) {}

    platform::Strand strand;
    platform::Runtime& runtime;
    Continuation events;  // yield() drops what comes after the consumer ended the stream
    std::string id;
    NameLookup lookup;
    std::unique_ptr<ChildProcess> child;
    std::optional<ChildProcess::Exit> exit;
    LineBuffer output;
    LineBuffer errors;
    std::set<std::string> seen;            // hop addresses whose name was asked for
    std::optional<std::string> errorText;  // standard error's lines, each ending in a line feed
    int hops = 0;                          // distinct addresses per hop line, summed
    int pendingLookups = 0;
    asio::steady_timer lookupsDone;  // cancelled by the last lookup after the exit
    std::vector<char> chunk;
};

using LineHandler = void (*)(const std::shared_ptr<State>&, const std::string&);

void emitTarget(State& state, const TracerouteParser::Target& target) {
    state.events.yield({.id = state.id,
                        .event = AgentEvent::Kind::target,
                        .host = target.host,
                        .address = target.address});
}

asio::awaitable<void> lookUpName(std::shared_ptr<State> state, std::string address, int ttl) {
    std::optional<std::string> name;
    if (auto numeric = ProbeAddress::fromNumeric(address)) {
        const NameLookup* lookup = &state->lookup;
        const ProbeAddress* target = &*numeric;
        name = co_await platform::runBlocking(state->runtime.lookups(),
                                              [lookup, target] { return (*lookup)(*target); });
    }
    if (name) {
        AgentEvent event{.id = state->id, .event = AgentEvent::Kind::name, .address = address};
        event.hop = TraceHop{ttl, {}};
        event.hostname = UnicodeText::sanitized(*name);
        state->events.yield(std::move(event));
    }
    if (--state->pendingLookups == 0 && state->exit) state->lookupsDone.cancel();
}

void handleOutputLine(const std::shared_ptr<State>& state, const std::string& line) {
    auto parsed = TracerouteParser::parse(line);
    if (auto* target = std::get_if<TracerouteParser::Target>(&parsed)) {
        emitTarget(*state, *target);
    } else if (auto* hop = std::get_if<TraceHop>(&parsed)) {
        state->events.yield({.id = state->id, .event = AgentEvent::Kind::hop, .hop = *hop});
        for (const auto& address : hop->distinctAddresses()) {
            ++state->hops;
            if (!state->seen.insert(address).second) continue;
            ++state->pendingLookups;
            platform::spawnTask(state->strand,
                                [state, address, ttl = hop->ttl](platform::TaskHandle) {
                                    return lookUpName(state, address, ttl);
                                });
        }
    }
}

void handleErrorLine(const std::shared_ptr<State>& state, const std::string& line) {
    auto parsed = TracerouteParser::parse(line);
    if (auto* target = std::get_if<TracerouteParser::Target>(&parsed)) {
        emitTarget(*state, *target);
        return;
    }
    // Everything else, hop-like lines included, is what went wrong.
    if (!state->errorText) state->errorText.emplace();
    *state->errorText += UnicodeText::sanitized(line);
    *state->errorText += '\n';
}

// Reads what the pipe holds now, handing each complete line to `handle`; false once the pipe
// reached its end or failed.
bool readAvailable(const std::shared_ptr<State>& state, Pipe& pipe, LineBuffer& buffer,
                   LineHandler handle) {
    for (;;) {
        std::error_code error;
        std::size_t count = pipe.read_some(asio::buffer(state->chunk), error);
        if (error == asio::error::would_block || error == asio::error::try_again) return true;
        if (error == asio::error::interrupted) continue;
        if (error) return false;  // end of file, or unreadable: no more data
        for (const auto& line : buffer.append(std::string_view(state->chunk.data(), count)))
            handle(state, line);
    }
}

// Reads one of the child's pipes as it becomes readable, until it ends or the child exited
// (the exit reads what is left itself).
asio::awaitable<void> readLines(std::shared_ptr<State> state, Pipe* pipe, LineBuffer* buffer,
                                LineHandler handle) {
    for (;;) {
        std::error_code error;
        co_await pipe->async_wait(Pipe::wait_read,
                                  asio::redirect_error(asio::use_awaitable, error));
        if (error || state->exit) co_return;
        if (!readAvailable(state, *pipe, *buffer, handle)) co_return;
    }
}

// What the child wrote before it exited is all in the pipes now. Complete lines are handled as
// while it ran, wherever the race between exit and readiness left them. Only a last line without
// a line feed is merely reported: no name lookup, and it does not count as a hop. A grandchild
// that kept a pipe open cannot hold the run up: only what is there is read.
void readWhatIsLeft(const std::shared_ptr<State>& state) {
    auto& child = *state->child;
    child.standardOutput().cancel();
    child.standardError().cancel();
    readAvailable(state, child.standardOutput(), state->output, handleOutputLine);
    for (const auto& line : state->output.append("\n")) {
        auto parsed = TracerouteParser::parse(line);
        if (auto* hop = std::get_if<TraceHop>(&parsed)) {
            state->events.yield({.id = state->id, .event = AgentEvent::Kind::hop, .hop = *hop});
        }
    }
    readAvailable(state, child.standardError(), state->errors, handleErrorLine);
    for (const auto& line : state->errors.append("\n")) handleErrorLine(state, line);
}

asio::awaitable<void> waitForExit(const std::shared_ptr<State>& state) {
    auto& notifier = state->child->exitNotifier();
    for (;;) {
        std::error_code error;
        co_await notifier.async_wait(Pipe::wait_read,
                                     asio::redirect_error(asio::use_awaitable, error));
        // Woken without an exit: keep waiting. A failed wait ends the run like an exit.
        if (error || state->child->reap()) break;
    }
    state->exit = state->child->exit().value_or(ChildProcess::Exit{});
}

asio::awaitable<void> run(std::shared_ptr<State> state) {
    try {
        co_await waitForExit(state);
        readWhatIsLeft(state);
        if (state->pendingLookups > 0) {
            std::error_code ignored;
            state->lookupsDone.expires_after(kLookupWait);
            co_await state->lookupsDone.async_wait(
                asio::redirect_error(asio::use_awaitable, ignored));
        }
        if (state->exit->status() != 0 && state->hops == 0 && state->errorText) {
            state->events.yield(AgentEvent::error(
                state->id, std::string(UnicodeText::trimWhitespace(*state->errorText))));
        } else {
            state->events.yield(AgentEvent::done(state->id));
        }
        state->events.finish();
    } catch (...) {
        // A broken run still ends its stream, which the session reports as an error.
        state->events.finish(std::current_exception());
        state->child.reset();
        throw;
    }
    // Closes the pipes and the process descriptor now, not when the last lookup ends.
    state->child.reset();
}

}  // namespace

Expected<void, std::error_code> start(const Continuation& continuation, const std::string& id,
                                      const std::string& program,
                                      const std::vector<std::string>& arguments,
                                      platform::Runtime& runtime, NameLookup lookup) {
    auto state = std::make_shared<State>(continuation, id, runtime, std::move(lookup));
    auto started = ChildProcess::start(state->strand, program, arguments);
    if (!started) return started.error();
    state->child = std::move(started).value();

    // Installed after the launch: a stream that is already over runs the handler at once.
    std::weak_ptr<State> weak = state;
    state->events.onTermination([weak](platform::Termination why) {
        if (why != platform::Termination::cancelled) return;
        auto running = weak.lock();
        if (!running) return;
        asio::post(running->strand, [running] {
            if (running->child && !running->exit) running->child->signal(SIGTERM);
        });
    });
    auto* child = state->child.get();
    platform::spawnTask(state->strand, [state, child](platform::TaskHandle) {
        return readLines(state, &child->standardOutput(), &state->output, handleOutputLine);
    });
    platform::spawnTask(state->strand, [state, child](platform::TaskHandle) {
        return readLines(state, &child->standardError(), &state->errors, handleErrorLine);
    });
    platform::spawnTask(state->strand, [state](platform::TaskHandle) { return run(state); });
    return {};
}

}  // namespace korvel::TraceRun
