// SPDX-License-Identifier: Apache-2.0
// The client's event path: bytes from an agent, cut into lines, decoded as events and routed to
// the streams of the requests in flight. However the bytes are split into reads, every stream
// gets the same events (unless a long line overflows the limit); a stream ends exactly when its
// hello, done or error event arrives.
#include "AgentKit/client/AgentConnection.h"
#include "AgentKit/client/ReplyRouter.h"
#include "platform/runtime/EventStream.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace {

using Stream = korvel::platform::EventStream<korvel::AgentEvent>;

// The ids the seeds use; events of any other id are dropped by the router.
constexpr std::array<std::string_view, 3> ids = {"1", "t1", "a1"};

struct Run {
    std::vector<Stream> streams;
    std::vector<Stream::Continuation> sinks;
    bool intact = true;
};

Run route(std::string_view bytes, std::size_t chunk, std::size_t limit) {
    korvel::ReplyRouter router(limit);
    Run run;
    for (auto id : ids) {
        auto [stream, sink] = Stream::create();
        router.add(std::string(id), sink);
        run.streams.push_back(std::move(stream));
        run.sinks.push_back(sink);
    }
    for (std::size_t offset = 0; offset < bytes.size() && run.intact; offset += chunk) {
        run.intact = router.receive(bytes.substr(offset, chunk));
    }
    // A stream the router still holds is open; one it let go of has ended.
    std::size_t open = 0;
    for (const auto& sink : run.sinks) open += sink.isTerminated() ? 0 : 1;
    if (open != router.inFlight()) __builtin_trap();
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte picks the read size and, with its top bit, a small line limit so that the
    // overflow path is reached by short inputs.
    std::size_t chunk = 1 + data[0] % 64;
    std::size_t limit = (data[0] & 0x80) ? 64 : korvel::AgentConnection::replyLineLimit;
    std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

    Run chunked = route(bytes, chunk, limit);
    Run whole = route(bytes, bytes.size() + 1, limit);
    // The limit holds for a line still unfinished after a read, so where the reads end decides
    // whether a long line overflows: only runs that both read everything are compared.
    if (!chunked.intact || !whole.intact) return 0;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (chunked.streams[i].bufferedCount() != whole.streams[i].bufferedCount() ||
            chunked.sinks[i].isTerminated() != whole.sinks[i].isTerminated()) {
            __builtin_trap();
        }
    }
    return 0;
}
