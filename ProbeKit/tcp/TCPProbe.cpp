// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/tcp/TCPProbe.h"

#include "platform/net/AttemptsInTurn.h"
#include "platform/runtime/Blocking.h"
#include "platform/runtime/Seconds.h"

#include <asio/ip/tcp.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <variant>
#include <vector>

namespace korvel {

std::string_view rawValue(TCPState::Kind kind) {
    switch (kind) {
        case TCPState::Kind::open:
            return "open";
        case TCPState::Kind::refused:
            return "refused";
        case TCPState::Kind::unreachable:
            return "unreachable";
        case TCPState::Kind::timeout:
            return "timeout";
        case TCPState::Kind::localFailure:
            return "localFailure";
    }
    return {};
}

namespace TCPProbe {

namespace {

using Clock = std::chrono::steady_clock;

// A pause before another try after a local shortage: long enough for other attempts to give
// their descriptors or ports back.
constexpr auto shortagePause = std::chrono::milliseconds(20);

std::optional<asio::ip::tcp::endpoint> numericEndpoint(const std::string& host,
                                                       std::uint16_t port) {
    asio::error_code error;
    auto address = asio::ip::make_address(host, error);
    if (error) return std::nullopt;
    return asio::ip::tcp::endpoint(address, port);
}

std::vector<asio::ip::tcp::endpoint> resolveBlocking(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || !results) return {};
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (addrinfo* entry = results; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6) continue;
        asio::ip::tcp::endpoint found;
        std::memcpy(found.data(), entry->ai_addr, entry->ai_addrlen);
        found.port(port);
        endpoints.push_back(found);
    }
    ::freeaddrinfo(results);
    return endpoints;
}

bool isConnected(int fd) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0;
}

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

std::optional<TCPState> stateForError(int error) {
    switch (error) {
        case 0:
            return std::nullopt;
        case ECONNREFUSED:
            return TCPState::refused();
        case ETIMEDOUT:
            return TCPState::timeout();
        case EMFILE:
        case ENFILE:
        case EADDRNOTAVAIL:
        case ENOBUFS:
        case EAGAIN:
            return std::nullopt;
        // ENETDOWN, ENETUNREACH, EHOSTDOWN, EHOSTUNREACH, and whatever else the connection
        // meets, such as EACCES from a prohibit route or EINVAL from a blackhole route, which
        // connect() returns at once.
        default:
            return TCPState::unreachable();
    }
}

namespace {

// One attempt on one address until `deadline`.
asio::awaitable<TCPState> attempt(asio::ip::tcp::endpoint endpoint, Clock::time_point start,
                                  Clock::time_point deadline) {
    auto executor = co_await asio::this_coro::executor;
    for (;;) {
        // Shared with the deadline's handler, which may run after this attempt is over.
        auto socket = std::make_shared<asio::ip::tcp::socket>(executor);
        asio::error_code error;
        socket->open(endpoint.protocol(), error);
        int failure = error ? error.value() : 0;
        if (!failure) {
            socket->non_blocking(true, error);
            if (::connect(socket->native_handle(), endpoint.data(),
                          static_cast<socklen_t>(endpoint.size())) == 0) {
                co_return TCPState::open(millisecondsSince(start));
            }
            failure = errno;
        }
        if (failure == EINPROGRESS) {
            asio::steady_timer deadlineTimer(executor, deadline);
            deadlineTimer.async_wait([socket](const asio::error_code& expired) {
                if (!expired) socket->cancel();
            });
            for (;;) {
                asio::error_code waited;
                co_await socket->async_wait(asio::ip::tcp::socket::wait_write,
                                            asio::redirect_error(asio::use_awaitable, waited));
                if (waited) co_return TCPState::timeout();
                int pending = 0;
                socklen_t length = sizeof pending;
                ::getsockopt(socket->native_handle(), SOL_SOCKET, SO_ERROR, &pending, &length);
                if (pending != 0) {
                    failure = pending;
                    break;
                }
                if (isConnected(socket->native_handle())) {
                    co_return TCPState::open(millisecondsSince(start));
                }
                // Woken without a connection: a socket reports a hang-up while it is still
                // unconnected, and that report can reach this wait after connect() has begun.
            }
            deadlineTimer.cancel();
        }
        if (auto state = stateForError(failure)) co_return *state;
        // A local shortage: try again while the deadline allows.
        socket->close(error);
        if (Clock::now() + shortagePause >= deadline) co_return TCPState::localFailure();
        asio::steady_timer pause(executor, shortagePause);
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, error));
    }
}

// Every address in turn (attemptInTurn): the first open one wins. Without one, a refusal says
// that the host is there; otherwise the first address's outcome stands.
asio::awaitable<TCPState> connectInTurn(platform::Runtime& runtime,
                                        const std::vector<asio::ip::tcp::endpoint>& endpoints,
                                        Clock::time_point start, Clock::time_point deadline) {
    auto candidates = std::make_shared<const std::vector<asio::ip::tcp::endpoint>>(endpoints);
    auto count = candidates->size();
    auto each = [candidates, start, deadline](std::size_t index) {
        return attempt((*candidates)[index], start, deadline);
    };
    auto isOpen = [](const TCPState& state) { return state.isOpen(); };
    auto outcome = co_await platform::attemptInTurn<TCPState>(runtime, count, each, isOpen);
    if (const auto* open = std::get_if<TCPState>(&outcome)) co_return *open;
    const auto& failures = std::get<std::vector<TCPState>>(outcome);
    for (const auto& failure : failures) {
        if (failure.kind == TCPState::Kind::refused) co_return failure;
    }
    co_return failures.empty() ? TCPState::timeout() : failures.front();
}

Clock::time_point deadlineAfter(Clock::time_point start, double timeout, std::string_view what) {
    auto span = std::min<std::chrono::nanoseconds>(platform::checkedSeconds(timeout, what),
                                                   std::chrono::hours(24));
    return start + std::chrono::duration_cast<Clock::duration>(span);
}

}  // namespace

asio::awaitable<TCPState> connect(platform::Runtime& runtime, std::string host, std::uint16_t port,
                                  double timeout) {
    auto start = Clock::now();
    auto deadline = deadlineAfter(start, timeout, "TCPProbe.connect time-out");

    if (auto endpoint = numericEndpoint(host, port)) {
        std::vector<asio::ip::tcp::endpoint> only{*endpoint};
        co_return co_await connectInTurn(runtime, only, start, deadline);
    }
    // The resolution counts against the deadline: a slow resolver is waited for only that
    // long. The lookup owns its copy of the name, as it may outlive this attempt.
    auto lookup = [name = host, port] { return resolveBlocking(name, port); };
    auto resolved = co_await platform::runBlockingUntil(runtime.workers(), deadline, lookup);
    if (!resolved) co_return TCPState::timeout();
    if (resolved->empty()) {
        // A name that does not resolve never connects: the deadline decides.
        asio::steady_timer wait(co_await asio::this_coro::executor, deadline);
        asio::error_code ignored;
        co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return TCPState::timeout();
    }
    co_return co_await connectInTurn(runtime, *resolved, start, deadline);
}

asio::awaitable<TCPState> connectToAny(platform::Runtime& runtime,
                                       std::vector<std::string> addresses, std::uint16_t port,
                                       double timeout) {
    auto start = Clock::now();
    auto deadline = deadlineAfter(start, timeout, "TCPProbe.connectToAny time-out");
    std::vector<asio::ip::tcp::endpoint> endpoints;
    for (const auto& address : addresses) {
        auto endpoint = numericEndpoint(address, port);
        if (!endpoint) throw std::invalid_argument("TCPProbe.connectToAny takes numeric addresses");
        endpoints.push_back(*endpoint);
    }
    co_return co_await connectInTurn(runtime, endpoints, start, deadline);
}

}  // namespace TCPProbe

}  // namespace korvel
