// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "AgentKit/protocol/AgentRecords.h"
#include "AgentKit/protocol/LineBuffer.h"
#include "platform/runtime/EventStream.h"

#include <cstddef>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvel {

// The client's event path: received bytes are cut into lines, each line is decoded as an
// event and handed to the stream of the request with its id. A hello, done or error event ends
// its request's stream. Lines that do not decode, and events of no request in flight, are
// dropped. Not thread-safe: its owner's queue serialises it.
class ReplyRouter {
  public:
    using Sink = platform::EventStream<AgentEvent>::Continuation;

    explicit ReplyRouter(std::size_t lineLimit) : buffer_(lineLimit) {}

    // Registers the stream of request `id`, replacing an earlier one with the same id.
    void add(const std::string& id, Sink sink) { handlers_[id] = std::move(sink); }
    // Forgets request `id`; its sink, if it was in flight.
    std::optional<Sink> remove(const std::string& id);
    std::size_t inFlight() const { return handlers_.size(); }

    // Routes the events completed by `bytes`. False once an unterminated line has grown past
    // the limit: the stream is then broken and the owner ends the connection.
    bool receive(std::string_view bytes);

    // Ends every stream in flight with `error` and forgets them.
    void failAll(const std::exception_ptr& error);

  private:
    LineBuffer buffer_;
    std::map<std::string, Sink> handlers_;
};

}  // namespace korvel
