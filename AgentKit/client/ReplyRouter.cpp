// SPDX-License-Identifier: Apache-2.0
#include "AgentKit/client/ReplyRouter.h"

#include "AgentKit/protocol/AgentCoding.h"

namespace korvel {

// Drops a request's sink from the map on its closing event, on removal or on failure; later lines
// with that id are skipped. remove() hands the sink over unfinished, so ending the stream is then
// up to the caller.
std::optional<ReplyRouter::Sink> ReplyRouter::remove(const std::string& id) {
    auto found = handlers_.find(id);
    if (found == handlers_.end()) return std::nullopt;
    Sink sink = std::move(found->second);
    handlers_.erase(found);
    return sink;
}

bool ReplyRouter::receive(std::string_view bytes) {
    for (const auto& line : buffer_.append(bytes)) {
        auto event = AgentCoding::decode<AgentEvent>(line);
        if (!event) continue;
        auto found = handlers_.find(event->id);
        if (found == handlers_.end()) continue;
        bool ends = event->event == AgentEvent::Kind::hello ||
                    event->event == AgentEvent::Kind::done ||
                    event->event == AgentEvent::Kind::error;
        found->second.yield(std::move(*event));
        if (ends) {
            found->second.finish();
            handlers_.erase(found);
        }
    }
    // Checked after the loop, so lines already cut from the same bytes still reach their streams.
    return !buffer_.overflowed();
}

void ReplyRouter::failAll(const std::exception_ptr& error) {
    // Emptied before the first finish(), so a call back into remove() finds nothing and cannot
    // disturb the loop.
    auto handlers = std::move(handlers_);
    handlers_.clear();
    for (auto& [id, sink] : handlers) sink.finish(error);
}

}  // namespace korvel
