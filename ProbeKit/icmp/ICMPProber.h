// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "ProbeKit/addressing/ProbeAddress.h"
#include "ProbeKit/icmp/ICMPSocket.h"
#include "ProbeKit/icmp/ProbeOutcome.h"
#include "platform/runtime/SerialQueue.h"

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvel {

// Sends ICMP echo requests over one socket of one family and turns what comes back into a
// ProbeOutcome. Any number of probes may be in flight at once; a probe is matched to its answer
// by its sequence number, echo replies also by a random token in their payload.
//
// All state lives on the queue "ProbeKit.ICMPProber", which also sends, receives and runs the
// time-outs. Callbacks hold the prober weakly: a prober nobody references is released and its
// socket closed.
class ICMPProber : public std::enable_shared_from_this<ICMPProber> {
  public:
    using SocketKind = ICMPSocket::Kind;

    // A prober on a ping socket, or on a raw socket when ping sockets are refused; the ping
    // socket's error when both are refused.
    // The prober's socket and its serial queue live on `runtime`.
    static Expected<std::shared_ptr<ICMPProber>, ProbeError> open(platform::Runtime& runtime,
                                                                  ProbeAddress::Family family);
    // A prober on a socket of this kind only, with a send buffer of this size (the kernel
    // doubles it and bounds it by net.core.wmem_max).
    static Expected<std::shared_ptr<ICMPProber>, ProbeError> open(
        platform::Runtime& runtime, ProbeAddress::Family family, SocketKind kind,
        int sendBufferBytes = ICMPSocket::defaultBufferBytes);

    ICMPProber(const ICMPProber&) = delete;
    ICMPProber& operator=(const ICMPProber&) = delete;

    ProbeAddress::Family family() const { return family_; }
    SocketKind socketKind() const { return socketKind_; }

    // Sends one echo request to `target` and waits for its outcome; never fails. `ttl` absent
    // means 64; values outside 1…255 cannot be sent. The payload holds `payloadSize` bytes, at
    // least 8. Cancelling the awaiting coroutine does not interrupt the probe.
    //
    // `timeout` runs from the moment the request leaves. Before that it may wait its turn: sends
    // leave in order, and when the kernel has no room (a full send buffer, or a full neighbour
    // table during a wide sweep) the first waiting request is tried again until it leaves. It
    // fails for lack of room only when it could not leave within localWaitSeconds(timeout) of its
    // first try. The round-trip time ends when the kernel received the answer.
    asio::awaitable<ProbeOutcome> probe(ProbeAddress target, std::optional<int> ttl,
                                        int payloadSize, bool dontFragment, double timeout);

    // Ends the prober: waiting probes return `timeout`, later ones `failed`, the socket closes.
    // Returns at once.
    void close();

    // Probes sent or queued and not yet finished.
    std::size_t pendingCount() const;

    // How long a request may wait for room to leave: its time-out, and never less than the
    // kernel needs to give up on unresolved neighbours (3 s by default) and free their entries.
    static double localWaitSeconds(double timeout);

  private:
    using Continuation = std::function<void(ProbeOutcome)>;
    using Clock = std::chrono::steady_clock;

    struct Request {
        ProbeAddress target;
        std::optional<int> ttl;
        int payloadSize = 0;
        bool dontFragment = false;
        double timeout = 0;
    };
    struct Pending {
        Continuation continuation;
        bool sent = false;
        std::uint64_t sentAt = 0;    // monotonic nanoseconds, just before sending
        std::uint64_t deadline = 0;  // once sent
        bool dontFragment = false;
    };
    // A request waiting for its turn on the socket (the send buffer can be full).
    struct Outgoing {
        std::uint16_t sequence = 0;
        std::vector<std::uint8_t> datagram;
        ProbeAddress target;
        int ttl = 64;
        bool dontFragment = false;
        std::uint64_t timeoutNanoseconds = 0;
        std::uint64_t leaveBy = 0;  // set at the first try
    };

    ICMPProber(platform::SerialQueue queue, ICMPSocket socket);

    template <class Handler>
    static Continuation continuationFor(Handler handler);
    void submit(Request request, Continuation continuation);

    // On the queue:
    void start(Request request, Continuation continuation);
    std::optional<std::uint16_t> takeFreeSequence();
    void flushOutgoing();
    ICMPSocket::SendResult transmit(const Outgoing& outgoing);
    void waitWritable();
    void retryAfter(std::chrono::nanoseconds delay);
    void waitReadable();
    void receive();
    void accept(const ICMPSocket::Message& message);
    void finish(std::uint16_t sequence, ProbeOutcome outcome);
    void armTimer(std::uint64_t deadline);
    void expire();
    void closeOnQueue();

    static std::uint64_t now();

    const ProbeAddress::Family family_;
    const SocketKind socketKind_;
    const platform::SerialQueue queue_;
    ICMPSocket socket_;
    asio::steady_timer timer_;       // the earliest deadline of the sent probes
    asio::steady_timer retryTimer_;  // sends waiting for room in the send buffer
    const std::uint16_t identifier_;
    const std::uint32_t token_;
    std::uint16_t nextSequence_;
    std::unordered_map<std::uint16_t, Pending> pending_;
    std::set<std::pair<std::uint64_t, std::uint16_t>>
        deadlines_;  // (deadline, sequence) of sent probes
    std::optional<std::uint64_t> timerDeadline_;
    std::deque<Outgoing> outgoing_;
    bool writeWaitArmed_ = false;
    bool retryArmed_ = false;
    std::chrono::milliseconds pushBackDelay_;  // grows while the kernel keeps pushing back
    int dontFragmentInFlight_ = 0;
    bool closed_ = false;
};

}  // namespace korvel
