// SPDX-License-Identifier: Apache-2.0
#include "ProbeKit/icmp/ICMPProber.h"

#include "ProbeKit/icmp/ICMPPacket.h"

#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <system_error>

namespace korvel {

namespace {

using Kind = ICMPPacket::Reply::Kind;

// Uniform values from the system's random source.
template <class T>
T randomValue() {
    T value;
    auto bytes = reinterpret_cast<char*>(&value);
    std::size_t filled = 0;
    while (filled < sizeof value) {
        ssize_t got = ::getrandom(bytes + filled, sizeof value - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(got);
    }
    return value;
}

// Uniform in 1…max of T: zero is redrawn, which keeps the distribution free of bias.
template <class T>
T randomNonZero() {
    T value;
    do value = randomValue<T>();
    while (value == 0);
    return value;
}

std::uint64_t nanosecondsFor(double seconds) {
    constexpr double longest = 86400.0 * 365;  // keeps the sum with the clock far from overflow
    if (!(seconds > 0)) return 0;
    return static_cast<std::uint64_t>(std::llround(std::min(seconds, longest) * 1e9));
}

constexpr std::size_t largestDatagram = 65535;
constexpr int failedReadsInARow = 4;

// The kernel keeps an unresolved neighbour for mcast_solicit × retrans_time (3 × 1 s by
// default) before its entry can be freed; a margin on top covers a busy machine.
constexpr double neighbourGiveUpSeconds = 5;

// Retries while the kernel pushes back: soon at first, so that a sweep resumes as soon as the
// neighbour table has room again, then less often, so that a table full for seconds costs
// little.
constexpr std::chrono::milliseconds firstPushBackDelay{5};
constexpr std::chrono::milliseconds longestPushBackDelay{40};
constexpr std::chrono::milliseconds writableSafetyDelay{200};

}  // namespace

Expected<std::shared_ptr<ICMPProber>, ProbeError> ICMPProber::open(platform::Runtime& runtime,
                                                                   ProbeAddress::Family family) {
    auto ping = open(runtime, family, SocketKind::ping);
    if (ping) return ping;
    auto raw = open(runtime, family, SocketKind::raw);
    if (raw) return raw;
    return ping.error();
}

Expected<std::shared_ptr<ICMPProber>, ProbeError> ICMPProber::open(platform::Runtime& runtime,
                                                                   ProbeAddress::Family family,
                                                                   SocketKind kind,
                                                                   int sendBufferBytes) {
    platform::SerialQueue queue("ProbeKit.ICMPProber", runtime);
    auto socket = ICMPSocket::open(queue.executor(), family, kind, sendBufferBytes);
    if (!socket) return socket.error();
    std::shared_ptr<ICMPProber> prober(new ICMPProber(queue, std::move(*socket)));
    queue.post([prober] { prober->waitReadable(); });
    return prober;
}

ICMPProber::ICMPProber(platform::SerialQueue queue, ICMPSocket socket)
    : family_(socket.family()),
      socketKind_(socket.kind()),
      queue_(std::move(queue)),
      socket_(std::move(socket)),
      timer_(queue_.executor()),
      retryTimer_(queue_.executor()),
      identifier_(randomNonZero<std::uint16_t>()),
      token_(randomNonZero<std::uint32_t>()),
      nextSequence_(randomValue<std::uint16_t>()),
      pushBackDelay_(firstPushBackDelay) {}

std::uint64_t ICMPProber::now() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
            .count());
}

template <class Handler>
ICMPProber::Continuation ICMPProber::continuationFor(Handler handler) {
    // std::function needs a copyable target; the handler itself is move-only.
    auto shared = std::make_shared<Handler>(std::move(handler));
    return [shared](ProbeOutcome outcome) {
        auto executor = asio::get_associated_executor(*shared);
        asio::post(executor, [shared, outcome = std::move(outcome)]() mutable {
            std::move (*shared)(std::move(outcome));
        });
    };
}

asio::awaitable<ProbeOutcome> ICMPProber::probe(ProbeAddress target, std::optional<int> ttl,
                                                int payloadSize, bool dontFragment,
                                                double timeout) {
    // Held for the whole probe: the answer is delivered through this prober.
    auto self = shared_from_this();
    Request request{std::move(target), ttl, payloadSize, dontFragment, timeout};
    // The initiation captures plain pointers only; the frame owns what they point to.
    Request* pointer = &request;
    ICMPProber* prober = this;
    auto outcome = co_await asio::async_initiate<decltype(asio::use_awaitable), void(ProbeOutcome)>(
        [pointer, prober](auto handler) {
            prober->submit(std::move(*pointer), continuationFor(std::move(handler)));
        },
        asio::use_awaitable);
    co_return outcome;
}

void ICMPProber::submit(Request request, Continuation continuation) {
    queue_.post([self = shared_from_this(), request = std::move(request),
                 continuation = std::move(continuation)]() mutable {
        self->start(std::move(request), std::move(continuation));
    });
}

void ICMPProber::close() {
    queue_.post([self = shared_from_this()] { self->closeOnQueue(); });
}

std::size_t ICMPProber::pendingCount() const {
    return queue_.sync([this] { return pending_.size(); });
}

double ICMPProber::localWaitSeconds(double timeout) {
    return std::max(timeout, neighbourGiveUpSeconds);
}

void ICMPProber::start(Request request, Continuation continuation) {
    int ttl = request.ttl.value_or(64);
    if (closed_ || request.target.family != family_ || ttl < 1 || ttl > 255) {
        continuation(probeNotPossible());
        return;
    }
    std::size_t size = 8 + ICMPPacket::payloadLength(request.payloadSize);
    if (size > largestDatagram) {
        // No IP packet can carry it; the kernel would refuse it the same way.
        continuation(ProbeOutcome::Failed{errorText(EMSGSIZE), true});
        return;
    }
    auto sequence = takeFreeSequence();
    if (!sequence) {
        continuation(probeNotPossible());
        return;
    }
    Outgoing outgoing{
        *sequence,
        ICMPPacket::echoRequest(family_, identifier_, *sequence, token_, request.payloadSize),
        std::move(request.target),
        ttl,
        request.dontFragment,
        nanosecondsFor(request.timeout)};
    pending_.emplace(*sequence,
                     Pending{std::move(continuation), false, 0, 0, request.dontFragment});
    outgoing_.push_back(std::move(outgoing));
    // Requests queued behind a full send buffer keep their order.
    if (outgoing_.size() == 1) flushOutgoing();
}

std::optional<std::uint16_t> ICMPProber::takeFreeSequence() {
    for (int attempt = 0; attempt < 65536; ++attempt) {
        std::uint16_t sequence = nextSequence_++;
        if (!pending_.contains(sequence)) return sequence;
    }
    return std::nullopt;
}

void ICMPProber::flushOutgoing() {
    using Status = ICMPSocket::SendResult::Status;
    while (!outgoing_.empty()) {
        auto& head = outgoing_.front();
        auto tried = now();
        if (head.leaveBy == 0) {
            head.leaveBy = tried + nanosecondsFor(localWaitSeconds(
                                       static_cast<double>(head.timeoutNanoseconds) / 1e9));
        }
        auto result = transmit(head);
        if (result.status == Status::sent || result.status == Status::failed) {
            outgoing_.pop_front();
            if (result.status == Status::sent) pushBackDelay_ = firstPushBackDelay;
            continue;
        }
        if (tried >= head.leaveBy) {
            // The kernel had no room for it all this time.
            std::uint16_t sequence = head.sequence;
            outgoing_.pop_front();
            finish(sequence,
                   ProbeOutcome::Failed{errorText(result.error), result.error == EMSGSIZE});
            continue;
        }
        auto untilLeaveBy = std::chrono::nanoseconds(head.leaveBy - tried);
        if (result.status == Status::pushedBack) {
            // No readiness event announces room in the neighbour table, nor that queued errors
            // were read: try again shortly, a little later each time it is pushed back again.
            retryAfter(std::min<std::chrono::nanoseconds>(pushBackDelay_, untilLeaveBy));
            pushBackDelay_ = std::min(pushBackDelay_ * 2, longestPushBackDelay);
            return;
        }
        if (!writeWaitArmed_) {
            // Tried once more after arming the wait: room made before the wait was armed would
            // otherwise go unnoticed, the socket reporting readiness by edges.
            waitWritable();
            continue;
        }
        // A safety net beside the readiness wait, which also ends the wait at the deadline.
        retryAfter(std::min<std::chrono::nanoseconds>(writableSafetyDelay, untilLeaveBy));
        return;
    }
}

ICMPSocket::SendResult ICMPProber::transmit(const Outgoing& outgoing) {
    socket_.setTTL(outgoing.ttl);
    socket_.setDontFragment(outgoing.dontFragment);
    std::uint64_t sentAt = now();
    auto result = socket_.send(outgoing.datagram, outgoing.target);
    // An IPv4 ping socket reports fragmentation-needed only while its own setting asks for DF;
    // answers to don't-fragment probes still on their way must find it so.
    if (!outgoing.dontFragment && dontFragmentInFlight_ > 0 &&
        family_ == ProbeAddress::Family::v4 && socketKind_ == SocketKind::ping) {
        socket_.setDontFragment(true);
    }
    using Status = ICMPSocket::SendResult::Status;
    if (result.status == Status::failed) {
        finish(outgoing.sequence,
               ProbeOutcome::Failed{errorText(result.error), result.error == EMSGSIZE});
        return result;
    }
    if (result.status != Status::sent) return result;
    auto entry = pending_.find(outgoing.sequence);
    entry->second.sent = true;
    entry->second.sentAt = sentAt;
    entry->second.deadline = sentAt + outgoing.timeoutNanoseconds;
    if (outgoing.dontFragment) ++dontFragmentInFlight_;
    deadlines_.emplace(entry->second.deadline, outgoing.sequence);
    armTimer(entry->second.deadline);
    return result;
}

void ICMPProber::waitWritable() {
    writeWaitArmed_ = true;
    socket_.waitWritable([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (!self) return;
        self->writeWaitArmed_ = false;
        if (error || self->closed_) return;
        self->flushOutgoing();
    });
}

void ICMPProber::retryAfter(std::chrono::nanoseconds delay) {
    if (retryArmed_) return;
    retryArmed_ = true;
    retryTimer_.expires_after(delay);
    retryTimer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (!self) return;
        self->retryArmed_ = false;
        if (error || self->closed_) return;
        self->flushOutgoing();
    });
}

void ICMPProber::waitReadable() {
    socket_.waitReadable([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (!self || error || self->closed_) return;
        // Armed again before reading: the socket reports readiness by edges, and anything
        // arriving while the queues are drained must complete the new wait.
        self->waitReadable();
        self->receive();
    });
}

void ICMPProber::receive() {
    std::optional<ICMPSocket::Message> message;
    // Errors first: reading the error queue empty also clears the socket error that would make
    // the next receive fail.
    for (;;) {
        auto read = socket_.readError(message);
        if (read == ICMPSocket::Read::empty || read == ICMPSocket::Read::failed) break;
        if (message) accept(*message);
    }
    int failures = 0;
    for (;;) {
        auto read = socket_.readDatagram(message);
        if (read == ICMPSocket::Read::empty) break;
        if (read == ICMPSocket::Read::failed) {
            // A stale error from an ICMP error that came in meanwhile; the call cleared it.
            if (++failures >= failedReadsInARow) break;
            continue;
        }
        failures = 0;
        if (message) accept(*message);
    }
}

void ICMPProber::accept(const ICMPSocket::Message& message) {
    const auto& reply = message.reply;
    auto entry = pending_.find(reply.sequence);
    if (entry == pending_.end() || !entry->second.sent) return;
    if (!ICMPPacket::answersOurRequest(reply, socketKind_ == SocketKind::raw, identifier_,
                                       token_)) {
        return;  // another prober's, or another program's
    }
    // A reception stamped before the send can only come from clock trouble; then now holds.
    std::uint64_t receivedAt = message.receivedAt;
    if (receivedAt < entry->second.sentAt) receivedAt = std::max(now(), entry->second.sentAt);
    double rtt = static_cast<double>(receivedAt - entry->second.sentAt) / 1'000'000.0;
    const auto& from = message.from;
    switch (reply.kind) {
        case Kind::echoReply:
            finish(reply.sequence, ProbeOutcome::EchoReply{from, rtt, reply.ttl});
            break;
        case Kind::timeExceeded:
            finish(reply.sequence, ProbeOutcome::TimeExceeded{from, rtt});
            break;
        case Kind::unreachable:
            finish(reply.sequence, ProbeOutcome::Unreachable{from, reply.code, rtt});
            break;
        case Kind::tooBig:
            finish(reply.sequence, ProbeOutcome::TooBig{from, reply.mtu, rtt});
            break;
    }
}

void ICMPProber::finish(std::uint16_t sequence, ProbeOutcome outcome) {
    auto entry = pending_.find(sequence);
    if (entry == pending_.end()) return;
    Pending pending = std::move(entry->second);
    pending_.erase(entry);
    if (pending.sent) {
        deadlines_.erase({pending.deadline, sequence});
        if (pending.dontFragment) --dontFragmentInFlight_;
    }
    pending.continuation(std::move(outcome));
}

void ICMPProber::armTimer(std::uint64_t deadline) {
    if (timerDeadline_ && *timerDeadline_ <= deadline) return;
    timerDeadline_ = deadline;
    timer_.expires_at(Clock::time_point(std::chrono::nanoseconds(deadline)));
    timer_.async_wait([weak = weak_from_this()](const asio::error_code& error) {
        auto self = weak.lock();
        if (!self || error == asio::error::operation_aborted) return;
        self->expire();
    });
}

void ICMPProber::expire() {
    timerDeadline_.reset();
    auto current = now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= current) {
        finish(deadlines_.begin()->second, ProbeOutcome::Timeout{});
    }
    if (!deadlines_.empty()) armTimer(deadlines_.begin()->first);
}

void ICMPProber::closeOnQueue() {
    if (closed_) return;
    closed_ = true;
    auto pending = std::move(pending_);
    pending_.clear();
    deadlines_.clear();
    outgoing_.clear();
    dontFragmentInFlight_ = 0;
    timer_.cancel();
    retryTimer_.cancel();
    socket_.close();
    for (auto& [sequence, entry] : pending) entry.continuation(ProbeOutcome::Timeout{});
}

}  // namespace korvel
