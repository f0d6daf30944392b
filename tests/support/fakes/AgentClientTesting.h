// SPDX-License-Identifier: Apache-2.0
#pragma once

// Helpers for the client tests: a scripted agent on loopback that speaks TLS-PSK with the
// agent's parameters and sends exactly the bytes a test gives it, and ways to run the client's
// coroutines and read its streams from a test thread. GoogleTest assertions inside: for tests
// only.

#include "AgentKit/client/AgentConnection.h"
#include "AgentKit/pairing/AgentPairing.h"
#include "AgentKit/protocol/AgentCoding.h"
#include "AgentKit/protocol/AgentErrorException.h"
#include "AgentKit/server/AgentTLS.h"
#include "platform/runtime/Runtime.h"
#include "platform/runtime/Task.h"
#include "support/Await.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"
#include "support/fakes/NetworkRecorders.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

namespace korvel {

// Failures read as their code and text in test output.
inline void PrintTo(const AgentError& error, std::ostream* out) {
    *out << "AgentError(" << static_cast<int>(error.code()) << ", \"" << error.description()
         << "\")";
}

}  // namespace korvel

namespace korvel::test {

inline constexpr const char* kAgentCode = "5A4S-0B1C-C9VF";
inline constexpr const char* kOtherCode = "7K3M-Q9TZ-0B4R";

// A TLS-PSK peer keyed like an agent with `code` that accepts one connection and is driven
// line by line by the test.
class ScriptedAgent {
  public:
    explicit ScriptedAgent(const std::string& code = kAgentCode)
        : listener_(AgentTLS::parameters(*AgentPairing::key(code))) {}

    std::uint16_t port() { return listener_.readyPort(); }
    platform::NetworkEndpoint endpoint() {
        return platform::NetworkEndpoint::hostPort("127.0.0.1", port());
    }

    // Takes the client's connection; false when none came.
    bool accept() {
        auto connection = listener_.nextConnection();
        if (!connection) return false;
        peer_ = std::make_unique<ConnectionRecorder>(connection, "Test.Agent");
        peer_->start();
        return true;
    }

    void send(std::string_view bytes) { peer_->send(bytes); }

    // The complete lines the client has sent so far.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream text(peer_->received());
        std::string line;
        while (std::getline(text, line)) {
            if (!text.eof()) result.push_back(line);
        }
        return result;
    }

    // Waits until the client has sent `count` lines and returns line number `count` (from 1).
    std::string waitForLine(std::size_t count) {
        EXPECT_TRUE(waitUntil([&] { return lines().size() >= count; }, std::chrono::seconds(20)))
            << peer_->received();
        auto all = lines();
        return all.size() >= count ? all[count - 1] : std::string();
    }

    // The request id in a line the client sent.
    static std::string idOf(const std::string& line) {
        auto request = AgentCoding::decode<AgentRequest>(line);
        return request ? request->id : std::string();
    }

    ConnectionRecorder& peer() { return *peer_; }

  private:
    ListenerRecorder listener_;
    std::unique_ptr<ConnectionRecorder> peer_;
};

// Runs `awaitable` on the shared runtime and waits for its value or its AgentError.
template <class T>
std::variant<T, AgentError> outcome(asio::awaitable<T> awaitable) {
    std::promise<std::variant<T, AgentError>> promise;
    auto future = promise.get_future();
    auto body = [](asio::awaitable<T> inner,
                   std::promise<std::variant<T, AgentError>> result) -> asio::awaitable<void> {
        std::optional<AgentError> error;
        try {
            result.set_value(co_await std::move(inner));
            co_return;
        } catch (const AgentErrorException& failure) {
            error = failure.error();
        }
        result.set_value(*error);
    };
    auto started =
        std::make_shared<asio::awaitable<void>>(body(std::move(awaitable), std::move(promise)));
    platform::spawnTask(korvel::test::sharedRuntime(),
                        [started](platform::TaskHandle) { return std::move(*started); });
    return future.get();
}

// The same for an operation that returns its failure as a value.
template <class T>
std::variant<T, AgentError> outcome(asio::awaitable<Expected<T, AgentError>> awaitable) {
    using Outcome = std::variant<T, AgentError>;
    auto convert = [](asio::awaitable<Expected<T, AgentError>> inner) -> asio::awaitable<Outcome> {
        auto result = co_await std::move(inner);
        if (!result) co_return Outcome(result.error());
        co_return Outcome(std::move(result).value());
    };
    return test::runAwaitable(convert(std::move(awaitable)));
}

// The failure of waitUntilReady(), or nothing once the connection is ready.
inline std::optional<AgentError> readiness(AgentConnection& connection) {
    auto wait = [](AgentConnection& c) -> asio::awaitable<std::optional<AgentError>> {
        auto ready = co_await c.waitUntilReady();
        if (ready) co_return std::nullopt;
        co_return ready.error();
    };
    return test::runAwaitable(wait(connection));
}

// Reads a stream on the shared runtime into inboxes: its events as they come, and at its end
// nothing (finished normally or stopped here) or its error. Stops reading, which ends the
// stream for its producer, after `stopAfter` events.
class StreamReader {
  public:
    explicit StreamReader(platform::EventStream<AgentEvent> stream,
                          std::size_t stopAfter = std::numeric_limits<std::size_t>::max()) {
        auto started =
            std::make_shared<asio::awaitable<void>>(read(std::move(stream), stopAfter, shared_));
        platform::spawnTask(korvel::test::sharedRuntime(),
                            [started](platform::TaskHandle) { return std::move(*started); });
    }

    std::optional<AgentEvent> nextEvent() { return shared_->events.pop(std::chrono::seconds(20)); }
    std::size_t eventsSoFar() const { return shared_->events.size(); }
    // The end: nothing for a normal end; fails the test when the stream does not end.
    std::optional<AgentError> end() {
        auto result = shared_->ends.pop(std::chrono::seconds(30));
        EXPECT_TRUE(result.has_value()) << "the stream did not end";
        return result.value_or(std::nullopt);
    }

  private:
    struct Shared {
        Inbox<AgentEvent> events;
        Inbox<std::optional<AgentError>> ends;
    };

    static asio::awaitable<void> read(platform::EventStream<AgentEvent> stream,
                                      std::size_t stopAfter, std::shared_ptr<Shared> shared) {
        std::optional<AgentError> error;
        try {
            std::size_t taken = 0;
            while (taken < stopAfter) {
                auto event = co_await stream.next();
                if (!event) break;
                shared->events.push(std::move(*event));
                ++taken;
            }
            stream.cancel();
        } catch (const AgentErrorException& failure) {
            error = failure.error();
        }
        shared->ends.push(error);
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

inline std::string eventLine(const AgentEvent& event) {
    return *AgentCoding::encodeLine(event);
}

}  // namespace korvel::test
