// SPDX-License-Identifier: Apache-2.0
// korvel-test: lab (network namespaces through the ICMP test helpers)

#include "ProbeKit/icmp/ICMPProber.h"

#include "support/ProbeTesting.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iterator>
#include <vector>

namespace korvel {
namespace {

using Family = ProbeAddress::Family;
using SocketKind = ICMPProber::SocketKind;
using test::probeNow;

// The error number with which this process is refused a socket of that kind, or 0.
int refusal(Family family, SocketKind kind) {
    bool v6 = family == Family::v6;
    // The two protocol constants are enumerators, so int{} turns both into the same plain type for
    // the conditional. Only the socket type separates the kinds: SOCK_DGRAM asks for a ping
    // socket, SOCK_RAW for a raw one.
    int fd = ::socket(v6 ? AF_INET6 : AF_INET, kind == SocketKind::ping ? SOCK_DGRAM : SOCK_RAW,
                      v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
    // errno is read straight after the failed call, before another library call can overwrite it.
    if (fd < 0) return errno;
    ::close(fd);
    return 0;
}

// The expected result is worked out at run time from what this process may open, so the test holds
// with or without privileges. It covers the choice between kinds, then a request for one kind.
TEST(ICMPProber, OpensAPingSocketElseARawSocketElseReportsThePingSocketsError) {
    for (auto family : {Family::v4, Family::v6}) {
        SCOPED_TRACE(family == Family::v4 ? "IPv4" : "IPv6");
        int ping = refusal(family, SocketKind::ping);
        int raw = refusal(family, SocketKind::raw);

        auto chosen = ICMPProber::open(korvel::test::sharedRuntime(), family);
        // With ping refused as 13 and raw allowed (0), a raw prober is expected. With ping refused
        // as 13 and raw as 1, open must fail and carry 13, the ping socket's number, not the raw
        // one's.
        if (ping == 0 || raw == 0) {
            ASSERT_TRUE(chosen) << chosen.error().errorDescription();
            EXPECT_EQ(chosen.value()->socketKind(), ping == 0 ? SocketKind::ping : SocketKind::raw);
            EXPECT_EQ(chosen.value()->family(), family);
        } else {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error(), ProbeError::socket(ping));
        }

        // Naming a kind rules out the fallback: where ping is refused, this must fail even if a
        // raw socket could be opened.
        auto onlyPing = ICMPProber::open(korvel::test::sharedRuntime(), family, SocketKind::ping);
        if (ping == 0) {
            ASSERT_TRUE(onlyPing);
            EXPECT_EQ(onlyPing.value()->socketKind(), SocketKind::ping);
        } else {
            ASSERT_FALSE(onlyPing);
            EXPECT_EQ(onlyPing.error(), ProbeError::socket(ping));
            EXPECT_EQ(onlyPing.error().errorDescription(),
                      "ICMP-Socket konnte nicht geöffnet werden (" + errorText(ping) + ").");
        }
    }
}

// GoogleTest leaves DISABLED_ tests out of a normal run. ProbesOverLoopback starts this one by
// name inside a namespace where ping sockets are allowed, and the insideLab check stops it
// anywhere else.
TEST(ICMPProber, DISABLED_PrefersThePingSocketWhereItIsAllowed) {
    ASSERT_TRUE(test::insideLab());
    for (auto family : {Family::v4, Family::v6}) {
        auto prober = ICMPProber::open(korvel::test::sharedRuntime(), family);
        ASSERT_TRUE(prober);
        EXPECT_EQ(prober.value()->socketKind(), SocketKind::ping);
    }
}

// Counts the descriptors of the whole process. The directory being read holds one itself, so every
// count is one too high; that cancels out as long as counts are only compared with each other. A
// descriptor opened meanwhile by another thread would shift the result.
std::size_t openDescriptors() {
    auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// Everything that needs no other host: echo over loopback in both families, concurrency, two
// probers side by side, and the probes that cannot be sent.
void probeOverLoopback(SocketKind kind) {
    auto four = ICMPProber::open(korvel::test::sharedRuntime(), Family::v4, kind);
    auto six = ICMPProber::open(korvel::test::sharedRuntime(), Family::v6, kind);
    // ASSERT_TRUE returns from this helper only, not from the calling test, and needs a void
    // function to do so. It must come before value() is dereferenced below.
    ASSERT_TRUE(four) << four.error().errorDescription();
    ASSERT_TRUE(six) << six.error().errorDescription();
    auto& v4 = *four.value();
    auto& v6 = *six.value();
    EXPECT_EQ(v4.socketKind(), kind);
    EXPECT_EQ(v6.socketKind(), kind);

    // The reply's TTL is the responder's (64 on Linux), whatever TTL the request had.
    for (int payload : {0, 9, 56, 1000, 20000}) {
        SCOPED_TRACE(payload);
        auto outcome = probeNow(v4, "127.0.0.1", std::nullopt, payload);
        EXPECT_EQ(summary(outcome), "echoReply from 127.0.0.1 ttl 64");
        // A missing round-trip time has to end the loop here, because the next line dereferences
        // it.
        ASSERT_TRUE(outcome.rtt());
        EXPECT_GE(*outcome.rtt(), 0);
        EXPECT_TRUE(outcome.isEchoReply());
        EXPECT_EQ(outcome.from()->text, "127.0.0.1");
    }
    // 1 and 255 are the ends of the accepted TTL range; 0 and 256 are refused further down. A TTL
    // of 1 is enough because no router lies on the loopback path to lower it.
    EXPECT_EQ(summary(probeNow(v4, "127.0.0.1", 1)), "echoReply from 127.0.0.1 ttl 64");
    EXPECT_EQ(summary(probeNow(v4, "127.0.0.1", 255, 56, true)), "echoReply from 127.0.0.1 ttl 64");
    // The IPv6 summary carries no TTL, unlike the IPv4 one.
    EXPECT_EQ(summary(probeNow(v6, "::1")), "echoReply from ::1");
    EXPECT_EQ(summary(probeNow(v6, "::1", 1, 1200, true)), "echoReply from ::1");

    // Many probes in flight on each of two probers of the same kind: raw sockets see each
    // other's replies, and each probe must still get its own.
    auto other = ICMPProber::open(korvel::test::sharedRuntime(), Family::v4, kind);
    ASSERT_TRUE(other);
    std::vector<std::future<ProbeOutcome>> outcomes;
    for (int i = 0; i < 300; ++i) {
        for (auto* prober : {&v4, other.value().get()}) {
            // co_spawn with use_future starts the probe on the shared runtime and returns at once,
            // so the loop piles up probes instead of waiting for each. The last argument is a
            // generous timeout, since hundreds of them compete.
            outcomes.push_back(asio::co_spawn(
                korvel::test::sharedRuntime().executor(),
                prober->probe(probeAddress("127.0.0.1"), std::nullopt, 56, false, 30),
                asio::use_future));
        }
        outcomes.push_back(asio::co_spawn(
            korvel::test::sharedRuntime().executor(),
            v6.probe(probeAddress("::1"), std::nullopt, 56, false, 30), asio::use_future));
    }
    int replies = 0;
    // get() blocks until that probe has finished and rethrows whatever it threw. isEchoReply()
    // adds 1 or 0, so 300 rounds of three probes must give 900.
    for (auto& outcome : outcomes) replies += outcome.get().isEchoReply();
    EXPECT_EQ(replies, 900);
    // Checked only after every future is done: an answered probe must leave no entry behind in its
    // prober.
    EXPECT_EQ(v4.pendingCount(), 0u);
    EXPECT_EQ(other.value()->pendingCount(), 0u);

    // Probes that cannot be sent.
    const std::string notPossible = "failed Probe nicht möglich.";
    // An address of the other family and a TTL outside 1 to 255 give the same general failure, as
    // an outcome and not as an exception.
    EXPECT_EQ(summary(probeNow(v4, "::1")), notPossible);
    EXPECT_EQ(summary(probeNow(v6, "127.0.0.1")), notPossible);
    EXPECT_EQ(summary(probeNow(v4, "127.0.0.1", 0)), notPossible);
    EXPECT_EQ(summary(probeNow(v4, "127.0.0.1", 256)), notPossible);
    EXPECT_EQ(summary(probeNow(v6, "::1", -1)), notPossible);
    // 70000 bytes exceed the 65535 that an IPv4 packet can hold. Here the outcome names the
    // system's own error, EMSGSIZE, instead of the general message above.
    EXPECT_EQ(summary(probeNow(v4, "127.0.0.1", std::nullopt, 70000)),
              "failed " + errorText(EMSGSIZE) + " (messageTooLong)");

    // A prober nobody holds any more closes its socket.
    auto descriptorsBefore = openDescriptors();
    {
        auto released = ICMPProber::open(korvel::test::sharedRuntime(), Family::v4, kind);
        ASSERT_TRUE(released);
        EXPECT_TRUE(probeNow(*released.value(), "127.0.0.1").isEchoReply());
        // Exactly one descriptor more while the prober lives: one socket for each prober, and none
        // left over from the probe.
        EXPECT_EQ(openDescriptors(), descriptorsBefore + 1);
    }
    // The count is polled because the descriptor need not be gone at the moment the last owner
    // lets go.
    EXPECT_TRUE(test::waitUntil([&] { return openDescriptors() == descriptorsBefore; }));

    // Closing twice must do no harm, and a probe on a closed prober has to come back as a failure
    // instead of waiting for a reply.
    v4.close();
    v4.close();
    EXPECT_EQ(summary(probeNow(v4, "127.0.0.1")), notPossible);
    EXPECT_EQ(summary(probeNow(v6, "::1")), "echoReply from ::1")
        << "closing one prober leaves others alone";
}

// Runs in a child process started by ProbesOverLoopback, once for each socket kind; the lab tells
// it which kind to use.
TEST(ICMPProber, DISABLED_ProbesOverLoopback) {
    ASSERT_TRUE(test::insideLab());
    probeOverLoopback(test::socketKindOfLab());
}

// As root, the work is done by the disabled tests in a fresh namespace, so the host's own settings
// don't matter. Without root, the same checks run right here with the kinds this process may open.
TEST(ICMPProber, ProbesOverLoopback) {
    if (test::isRoot()) {
        // Both kinds, each in a namespace of its own where ping sockets are allowed.
        test::NetLab lab;
        auto host = lab.addHost("lo");
        lab.allowPingSockets(host);
        test::runForEachSocketKind(host, "ICMPProber.DISABLED_ProbesOverLoopback");
        auto prefers = test::runTestInNamespace(
            host, "ICMPProber.DISABLED_PrefersThePingSocketWhereItIsAllowed");
        // The child's output goes into the message, because its failed expectations would
        // otherwise not show up in this run.
        EXPECT_EQ(prefers.exitCode, 0) << prefers.output;
        return;
    }
    bool any = false;
    for (auto kind : {SocketKind::ping, SocketKind::raw}) {
        // probeOverLoopback opens a prober for each family, so a kind refused for just one of them
        // is left out.
        if (refusal(Family::v4, kind) != 0 || refusal(Family::v6, kind) != 0) continue;
        SCOPED_TRACE(test::name(kind));
        any = true;
        probeOverLoopback(kind);
    }
    // Without this, a run that could open neither kind would count as passed although nothing was
    // checked.
    if (!any) {
        GTEST_SKIP() << "neither ping sockets (net.ipv4.ping_group_range excludes this process's "
                        "groups) nor raw sockets (no CAP_NET_RAW) are permitted, and namespaces "
                        "that allow them need root";
    }
}

}  // namespace
}  // namespace korvel
