// SPDX-License-Identifier: Apache-2.0
// korvel-test: lab (network namespaces through the ICMP test helpers)

#include "ProbeKit/icmp/ICMPProber.h"

#include "support/ProbeTesting.h"
#include "support/SharedRuntime.h"
#include "support/Wait.h"

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <fcntl.h>
#include <netinet/icmp6.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Probes across the routed lab (client -> router -> target, the router's link to the target at
// MTU 1400), run inside the client namespace once on a ping socket and once on a raw socket.

namespace korvel {
namespace {

using Family = ProbeAddress::Family;
using test::probeNow;
using test::RoutedLab;

std::shared_ptr<ICMPProber> openLabProber(Family family,
                                          int sendBufferBytes = ICMPSocket::defaultBufferBytes) {
    auto prober = ICMPProber::open(korvel::test::sharedRuntime(), family, test::socketKindOfLab(),
                                   sendBufferBytes);
    if (!prober) {
        ADD_FAILURE() << prober.error().errorDescription();
        return nullptr;
    }
    return prober.value();
}

std::future<ProbeOutcome> startProbe(ICMPProber& prober, const std::string& target, double timeout,
                                     int payloadSize = 56, std::optional<int> ttl = std::nullopt) {
    return asio::co_spawn(korvel::test::sharedRuntime().executor(),
                          prober.probe(probeAddress(target), ttl, payloadSize, false, timeout),
                          asio::use_future);
}

class ICMPProberLab : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!test::isRoot()) GTEST_SKIP() << "needs root to build the namespace lab";
    }
};

struct OutcomeCase {
    const char* target;
    std::optional<int> ttl;
    int payloadSize;
    bool dontFragment;
    double timeout;
    std::string expected;
};

TEST(ICMPProberLabInside, DISABLED_OutcomesOfEveryKind) {
    ASSERT_TRUE(test::insideLab());
    const std::string tooLong = "failed " + errorText(EMSGSIZE) + " (messageTooLong)";
    // In order: some steps rely on the path MTU an earlier one taught the kernel.
    const OutcomeCase v4[] = {
        {"198.18.2.2", std::nullopt, 56, false, 10, "echoReply from 198.18.2.2 ttl 63"},
        {"198.18.2.2", 1, 56, false, 10, "timeExceeded from 198.18.1.1"},
        {"198.18.2.2", 2, 56, false, 10, "echoReply from 198.18.2.2 ttl 63"},
        {"198.18.3.1", std::nullopt, 56, false, 10, "unreachable from 198.18.1.1 code 1"},
        {"198.18.4.1", std::nullopt, 56, false, 10, "unreachable from 198.18.1.1 code 13"},
        // 1500-byte packets with DF: every one draws its own report from the router.
        {"198.18.2.2", std::nullopt, 1472, true, 10, "tooBig from 198.18.1.1 mtu 1400"},
        {"198.18.2.2", std::nullopt, 1472, true, 10, "tooBig from 198.18.1.1 mtu 1400"},
        {"198.18.2.2", std::nullopt, 1372, true, 10, "echoReply from 198.18.2.2 ttl 63"},
        // Without DF the router fragments.
        {"198.18.2.2", std::nullopt, 1472, false, 10, "echoReply from 198.18.2.2 ttl 63"},
        // Above the client's interface MTU: refused locally with DF, fragmented locally without.
        {"198.18.2.2", std::nullopt, 1473, true, 10, tooLong},
        {"198.18.2.2", std::nullopt, 3000, false, 10, "echoReply from 198.18.2.2 ttl 63"},
        {RoutedLab::silentV4, std::nullopt, 56, false, 0.5, "timeout"},
        {"198.18.2.2", std::nullopt, 56, false, 10, "echoReply from 198.18.2.2 ttl 63"},
    };
    const OutcomeCase v6[] = {
        {"2001:2:0:2::2", std::nullopt, 56, false, 10, "echoReply from 2001:2:0:2::2"},
        {"2001:2:0:2::2", 1, 56, false, 10, "timeExceeded from 2001:2:0:1::1"},
        {"2001:2:0:3::1", std::nullopt, 56, false, 10, "unreachable from 2001:2:0:1::1 code 0"},
        {"2001:2:0:2::2", std::nullopt, 1452, true, 10, "tooBig from 2001:2:0:1::1 mtu 1400"},
        {"2001:2:0:2::2", std::nullopt, 1452, true, 10, "tooBig from 2001:2:0:1::1 mtu 1400"},
        {"2001:2:0:2::2", std::nullopt, 1352, true, 10, "echoReply from 2001:2:0:2::2"},
        {"2001:2:0:2::2", std::nullopt, 1453, true, 10, tooLong},
        // Without don't-fragment the client fragments to the path MTU it has learnt.
        {"2001:2:0:2::2", std::nullopt, 1452, false, 10, "echoReply from 2001:2:0:2::2"},
        {"2001:2:0:2::99", std::nullopt, 56, false, 0.5, "timeout"},
    };
    for (auto [family, cases] : {std::pair{Family::v4, std::span<const OutcomeCase>(v4)},
                                 std::pair{Family::v6, std::span<const OutcomeCase>(v6)}}) {
        auto prober = openLabProber(family);
        ASSERT_TRUE(prober);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.target) + " payload " + std::to_string(c.payloadSize));
            auto outcome =
                probeNow(*prober, c.target, c.ttl, c.payloadSize, c.dontFragment, c.timeout);
            EXPECT_EQ(summary(outcome), c.expected);
            if (outcome.from()) {
                EXPECT_GT(*outcome.rtt(), 0);
            }
        }
        EXPECT_EQ(prober->pendingCount(), 0u);
    }
}

TEST_F(ICMPProberLab, OutcomesOfEveryKind) {
    RoutedLab lab(1400);
    lab.lab.ip(lab.router, {"-6", "route", "add", "unreachable", "2001:2:0:3::/64"});
    test::runForEachSocketKind(lab.client, "ICMPProberLabInside.DISABLED_OutcomesOfEveryKind");
}

// Live and silent addresses mixed with probes whose TTL runs out at the router. Those draw ICMP
// errors at once, and each error also leaves a pending error on the socket that would make the
// next send or receive fail. A few silent addresses on the client's own link draw late errors,
// when the neighbour lookup fails seconds later. (Errors of the router's unreachable routes
// cannot come in bulk: the kernel limits them per sender, machine-wide.)
struct Expectation {
    std::string target;
    std::optional<int> ttl;
    double timeout;
    std::string expected;
};

// Silent addresses on the client's link are never reused: a second probe to an address whose
// neighbour lookup is still running would get the error of the first one. They are few: the
// kernel's neighbour table is shared by every namespace of the machine and by other tests.
constexpr int silentOnLinkLimit = 40;

std::vector<Expectation> mixedProbes(int count, int& silentOnLinkUsed) {
    const std::vector<std::pair<std::string, int>> live = {
        {"198.18.2.2", 63},  {"198.18.2.10", 63}, {"198.18.2.11", 63}, {"198.18.2.12", 63},
        {"198.18.2.13", 63}, {"198.18.1.1", 64},  {"198.18.2.1", 64},
    };
    std::vector<Expectation> probes;
    for (int i = 0; i < count; ++i) {
        const auto& [address, ttl] = live[i % live.size()];
        // Dropped without a word by the router's blackhole route.
        std::string blackholed = "198.19.16." + std::to_string(i % 250 + 1);
        switch (i % 10) {
            case 0:
            case 1:
            case 2:
            case 3:
                probes.push_back({address, std::nullopt, 30,
                                  "echoReply from " + address + " ttl " + std::to_string(ttl)});
                break;
            case 4:
            case 5:
                probes.push_back({blackholed, std::nullopt, 1.5, "timeout"});
                break;
            case 6:
                if (silentOnLinkUsed < silentOnLinkLimit) {
                    std::string onLink = "198.19.48." + std::to_string(10 + silentOnLinkUsed++);
                    probes.push_back({onLink, std::nullopt, 1.5, "timeout"});
                } else {
                    probes.push_back({blackholed, std::nullopt, 1.5, "timeout"});
                }
                break;
            case 7:
            case 8:
                probes.push_back({"198.18.2.2", 1, 30, "timeExceeded from 198.18.1.1"});
                break;
            default:
                probes.push_back({"198.18.2.11", 1, 30, "timeExceeded from 198.18.1.1"});
                break;
        }
    }
    return probes;
}

void expectOutcomes(const std::vector<Expectation>& probes, std::vector<ProbeOutcome>& outcomes) {
    int wrong = 0;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (summary(outcomes[i]) == probes[i].expected) continue;
        if (++wrong <= 10) {
            ADD_FAILURE() << "probe " << i << " to " << probes[i].target << ": "
                          << summary(outcomes[i]) << " after " << outcomes[i].rtt().value_or(-1)
                          << " ms, expected " << probes[i].expected;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(ICMPProberLabInside, DISABLED_ThousandsOfProbesLoseNothing) {
    ASSERT_TRUE(test::insideLab());
    auto prober = openLabProber(Family::v4);
    ASSERT_TRUE(prober);

    // 1,000 at once.
    int silentOnLinkUsed = 0;
    auto probes = mixedProbes(1000, silentOnLinkUsed);
    std::vector<std::future<ProbeOutcome>> futures;
    for (const auto& p : probes)
        futures.push_back(startProbe(*prober, p.target, p.timeout, 56, p.ttl));
    std::vector<ProbeOutcome> outcomes;
    for (auto& f : futures) outcomes.push_back(f.get());
    expectOutcomes(probes, outcomes);
    EXPECT_EQ(prober->pendingCount(), 0u);

    // 2,000 through a window of 200, so that sends go on while errors, late ones included,
    // keep coming in.
    probes = mixedProbes(2000, silentOnLinkUsed);
    outcomes.assign(probes.size(), ProbeOutcome{});
    std::atomic<std::size_t> next{0};
    auto worker = [&]() -> asio::awaitable<void> {
        for (std::size_t i; (i = next++) < probes.size();) {
            outcomes[i] = co_await prober->probe(probeAddress(probes[i].target), probes[i].ttl, 56,
                                                 false, probes[i].timeout);
        }
    };
    std::vector<std::future<void>> workers;
    for (int w = 0; w < 200; ++w) {
        workers.push_back(
            asio::co_spawn(korvel::test::sharedRuntime().executor(), worker, asio::use_future));
    }
    for (auto& w : workers) w.get();
    expectOutcomes(probes, outcomes);
    EXPECT_EQ(prober->pendingCount(), 0u);
}

TEST_F(ICMPProberLab, ThousandsOfProbesLoseNothing) {
    RoutedLab lab;
    for (int host = 10; host <= 13; ++host) {
        lab.lab.ip(lab.target,
                   {"addr", "add", "198.18.2." + std::to_string(host) + "/24", "dev", "eth0"});
    }
    // Silent networks: 198.19.16.0/24 dropped by the router, 198.19.48.0/24 on the client's link.
    lab.lab.ip(lab.router, {"route", "add", "blackhole", "198.19.16.0/24"});
    lab.lab.ip(lab.client, {"addr", "add", "198.19.48.1/24", "dev", "eth0"});
    test::runForEachSocketKind(lab.client,
                               "ICMPProberLabInside.DISABLED_ThousandsOfProbesLoseNothing");
}

TEST(ICMPProberLabInside, DISABLED_FullSendBufferDelaysProbes) {
    ASSERT_TRUE(test::insideLab());
    // The smallest send buffer the kernel allows holds a handful of requests; the link lets
    // them out slowly, so most sends meet a full buffer and must wait for room.
    for (auto [family, target] : {std::pair{Family::v4, std::string(RoutedLab::targetV4)},
                                  std::pair{Family::v6, std::string(RoutedLab::targetV6)}}) {
        auto prober = openLabProber(family, 1);
        ASSERT_TRUE(prober);
        std::vector<std::future<ProbeOutcome>> futures;
        for (int i = 0; i < 150; ++i) futures.push_back(startProbe(*prober, target, 30, 200));
        int replies = 0, others = 0;
        for (auto& f : futures) {
            auto outcome = f.get();
            if (outcome.isEchoReply()) {
                ++replies;
            } else if (++others <= 3) {
                ADD_FAILURE() << summary(outcome);
            }
        }
        EXPECT_EQ(replies, 150);
    }
}

TEST_F(ICMPProberLab, FullSendBufferDelaysProbes) {
    RoutedLab lab;
    // A slow link out of the client: requests wait in its queue, charged to the sender.
    auto shaped = lab.lab.exec(lab.client, {"tc", "qdisc", "add", "dev", "eth0", "root", "tbf",
                                            "rate", "400kbit", "burst", "1600", "latency", "20s"});
    ASSERT_EQ(shaped.exitCode, 0) << shaped.output;
    test::runForEachSocketKind(lab.client,
                               "ICMPProberLabInside.DISABLED_FullSendBufferDelaysProbes");
}

TEST(ICMPProberLabInside, DISABLED_CloseEndsWaitingProbes) {
    ASSERT_TRUE(test::insideLab());
    auto prober = openLabProber(Family::v4);
    ASSERT_TRUE(prober);
    auto waiting = startProbe(*prober, RoutedLab::silentV4, 3600);
    auto second = startProbe(*prober, "198.18.2.98", 3600);
    ASSERT_TRUE(test::waitUntil([&] { return prober->pendingCount() == 2; }));
    prober->close();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(second.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(summary(waiting.get()), "timeout");
    EXPECT_EQ(summary(second.get()), "timeout");
    EXPECT_EQ(summary(probeNow(*prober, RoutedLab::targetV4)), "failed Probe nicht möglich.");
    EXPECT_EQ(prober->pendingCount(), 0u);
}

TEST_F(ICMPProberLab, CloseEndsWaitingProbes) {
    RoutedLab lab;
    test::runForEachSocketKind(lab.client, "ICMPProberLabInside.DISABLED_CloseEndsWaitingProbes");
}

// Answers echo requests in a namespace after a fixed delay, in place of the kernel (whose own
// answers the namespace must switch off). Runs on a thread of its own that has joined the
// namespace; the rest of the process stays where it is.
class SlowEchoResponder {
  public:
    SlowEchoResponder(const std::string& host, std::chrono::milliseconds delay)
        : delay_(delay), thread_([this, host] { run(host); }) {
        std::unique_lock lock(mutex_);
        started_.wait(lock, [this] { return ready_ || !error_.empty(); });
    }
    ~SlowEchoResponder() {
        stop_ = true;
        thread_.join();
    }
    const std::string& error() const { return error_; }

  private:
    struct Due {
        std::chrono::steady_clock::time_point at;
        int fd;
        std::vector<std::uint8_t> reply;
        sockaddr_storage to;
        socklen_t toLength;
    };

    void fail(const std::string& what) {
        std::lock_guard lock(mutex_);
        error_ = what + ": " + std::strerror(errno);
        started_.notify_all();
    }

    void run(const std::string& host) {
        int ns = ::open(("/run/netns/" + host).c_str(), O_RDONLY | O_CLOEXEC);
        if (ns < 0 || ::setns(ns, CLONE_NEWNET) != 0) return fail("setns " + host);
        ::close(ns);
        int four = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        int six = ::socket(AF_INET6, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMPV6);
        if (four < 0 || six < 0) return fail("raw socket");
        icmp6_filter filter;
        ICMP6_FILTER_SETBLOCKALL(&filter);
        ICMP6_FILTER_SETPASS(ICMP6_ECHO_REQUEST, &filter);
        ::setsockopt(six, IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
        {
            std::lock_guard lock(mutex_);
            ready_ = true;
            started_.notify_all();
        }
        std::deque<Due> due;
        while (!stop_) {
            pollfd fds[] = {{four, POLLIN, 0}, {six, POLLIN, 0}};
            ::poll(fds, 2, 5);
            for (auto [fd, v6] : {std::pair{four, false}, std::pair{six, true}}) {
                std::uint8_t buffer[2048];
                Due entry{std::chrono::steady_clock::now() + delay_,
                          fd,
                          {},
                          {},
                          sizeof(sockaddr_storage)};
                ssize_t length =
                    ::recvfrom(fd, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&entry.to), &entry.toLength);
                if (length <= 0) continue;
                // IPv4 datagrams come with their header; IPv6 ones without.
                std::size_t start = v6 ? 0 : std::size_t(buffer[0] & 0x0f) * 4;
                if (std::size_t(length) < start + 8) continue;
                entry.reply.assign(buffer + start, buffer + length);
                if (v6) {
                    entry.reply[0] = ICMP6_ECHO_REPLY;  // the kernel fills in the checksum
                } else {
                    if (entry.reply[0] != ICMP_ECHO) continue;
                    entry.reply[0] = ICMP_ECHOREPLY;
                    entry.reply[2] = entry.reply[3] = 0;
                    std::uint32_t sum = 0;
                    for (std::size_t i = 0; i < entry.reply.size(); i += 2) {
                        sum += std::uint32_t(entry.reply[i] << 8) +
                               (i + 1 < entry.reply.size() ? entry.reply[i + 1] : 0);
                    }
                    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
                    entry.reply[2] = std::uint8_t(~sum >> 8);
                    entry.reply[3] = std::uint8_t(~sum);
                }
                due.push_back(std::move(entry));
            }
            while (!due.empty() && due.front().at <= std::chrono::steady_clock::now()) {
                auto& next = due.front();
                ::sendto(next.fd, next.reply.data(), next.reply.size(), 0,
                         reinterpret_cast<const sockaddr*>(&next.to), next.toLength);
                due.pop_front();
            }
        }
        ::close(four);
        ::close(six);
    }

    std::chrono::milliseconds delay_;
    std::mutex mutex_;
    std::condition_variable started_;
    bool ready_ = false;
    std::string error_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Echo requests this namespace has sent, ping and raw sockets alike.
std::int64_t echoRequestsSent(Family family) {
    std::ifstream snmp(family == Family::v4 ? "/proc/net/snmp" : "/proc/net/snmp6");
    if (family == Family::v6) {
        std::string name;
        std::int64_t value;
        while (snmp >> name >> value) {
            if (name == "Icmp6OutEchos") return value;
        }
    } else {
        std::string header, values;
        while (std::getline(snmp, header) && std::getline(snmp, values)) {
            if (header.rfind("Icmp:", 0) != 0) continue;
            std::istringstream names(header), numbers(values);
            for (std::string name, number; names >> name && numbers >> number;) {
                if (name == "OutEchos") return std::stoll(number);
            }
        }
    }
    ADD_FAILURE() << "no count of echo requests sent";
    return -1;
}

constexpr auto answerDelay = std::chrono::milliseconds(300);

// The target answers 300 ms late. Once a request has left, every I/O thread is kept busy for
// a second, so that the answer waits unread on the socket: its round-trip time must still be
// the 300 ms, from the kernel's reception stamp, not the time the prober got to read it.
TEST(ICMPProberLabInside, DISABLED_RoundTripTimesEndWhenTheKernelReceivesTheAnswer) {
    ASSERT_TRUE(test::insideLab());
    for (auto [family, target] : {std::pair{Family::v4, std::string(RoutedLab::targetV4)},
                                  std::pair{Family::v6, std::string(RoutedLab::targetV6)}}) {
        SCOPED_TRACE(target);
        auto prober = openLabProber(family);
        ASSERT_TRUE(prober);
        for (bool busy : {false, true}) {
            SCOPED_TRACE(busy ? "busy" : "idle");
            auto sentBefore = echoRequestsSent(family);
            auto started = std::chrono::steady_clock::now();
            auto outcome = startProbe(*prober, target, 30);
            if (busy) {
                ASSERT_TRUE(test::waitUntil([&] { return echoRequestsSent(family) > sentBefore; },
                                            std::chrono::seconds(30)));
                // More blockers than I/O threads; those that run late return at once.
                auto until = started + std::chrono::seconds(1);
                for (int i = 0; i < 64; ++i) {
                    asio::post(korvel::test::sharedRuntime().io(),
                               [until] { std::this_thread::sleep_until(until); });
                }
            }
            auto result = outcome.get();
            auto elapsed = std::chrono::duration<double, std::milli>(
                               std::chrono::steady_clock::now() - started)
                               .count();
            ASSERT_TRUE(result.isEchoReply()) << summary(result);
            double rtt = *result.rtt();
            EXPECT_GE(rtt, double(answerDelay.count()));
            // Generous for a loaded machine, and still far below the busy second.
            EXPECT_LT(rtt, double(answerDelay.count()) + 400) << "read after " << elapsed << " ms";
            if (busy) {
                EXPECT_GE(elapsed, 990) << "the I/O threads were not kept busy";
            }
        }
    }
}

TEST_F(ICMPProberLab, RoundTripTimesEndWhenTheKernelReceivesTheAnswer) {
    RoutedLab lab;
    lab.lab.sysctls(lab.target, {{"net.ipv4.icmp_echo_ignore_all", "1"},
                                 {"net.ipv6.icmp.echo_ignore_all", "1"}});
    SlowEchoResponder responder(lab.target, answerDelay);
    ASSERT_EQ(responder.error(), "");
    test::runForEachSocketKind(
        lab.client, "ICMPProberLabInside.DISABLED_RoundTripTimesEndWhenTheKernelReceivesTheAnswer");
}

}  // namespace
}  // namespace korvel
