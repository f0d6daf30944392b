// SPDX-License-Identifier: Apache-2.0
// Load and abuse benchmark of the agent server. One agent (this program re-run with --serve, so
// that its memory is measured alone) is hit at the same time by many TLS-PSK clients saying
// hello, by connections that send garbage or nothing, and by clients with a wrong code, while
// one good client keeps measuring its latency. Then thousands of silent connections held until
// the agent's handshake timeout closes them (RSS per held connection, the good client's latency
// meanwhile, time until all are closed), the agent's RSS per idle authenticated connection, and
// its handshake rate next to `openssl s_server` with the same client. Last, a paired client
// floods its busy connection with 10,000 request lines a second for 10 s (reading the busy
// answers, then never reading them): the agent's CPU and RSS, and a second client's hello
// round trips meanwhile.
//
//   agent_load [--quick] [--busy-flood] [--handshakes COUNT]
//     --quick: small counts (for sanitizer builds); --busy-flood: only the flood;
//     --handshakes: only COUNT sequential handshakes with the agent and with s_server, with
//     each server's context switches and CPU time per handshake
#include "AgentServeMode.h"
#include "BusyFlood.h"
#include "Percentiles.h"
#include "TLSClient.h"
#include "support/Subprocess.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace korvel::bench {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* goodCode = "5A4S-0B1C-C9VF";
constexpr const char* wrongCode = "ZZZZ-ZZZZ-ZZZZ";

struct Config {
    int clients = 200;
    int hellosPerClient = 50;
    int abusers = 100;
    int intruders = 50;
    int attemptsPerIntruder = 5;
    int idleConnections = 500;
    int heldConnections = 3000;
    int sequentialHandshakes = 500;
    int parallelThreads = 4;
    int handshakesPerThread = 250;
    int floodLinesPerSecond = 10000;
    std::chrono::seconds floodDuration{10};

    static Config quick() {
        return {.clients = 40,
                .hellosPerClient = 10,
                .abusers = 20,
                .intruders = 10,
                .attemptsPerIntruder = 2,
                .idleConnections = 100,
                .heldConnections = 300,
                .sequentialHandshakes = 100,
                .parallelThreads = 4,
                .handshakesPerThread = 25,
                .floodLinesPerSecond = 2000,
                .floodDuration = std::chrono::seconds(2)};
    }
};

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// Failed expectations, printed at the end; any of them fails the run.
class Failures {
  public:
    void check(bool condition, const std::string& what) {
        if (condition) return;
        std::lock_guard lock(mutex_);
        list_.push_back(what);
    }
    bool empty() const { return list_.empty(); }
    const std::vector<std::string>& list() const { return list_; }

  private:
    std::mutex mutex_;
    std::vector<std::string> list_;
};

// One hello round trip; its latency in ms, or nothing when it was not answered as it must be.
std::optional<double> hello(TLSClient& client, const std::string& id) {
    auto start = Clock::now();
    if (!client.sendLine("{\"cmd\":\"hello\",\"id\":\"" + id + "\"}")) return std::nullopt;
    auto line = client.readLine();
    double elapsed = millisecondsSince(start);
    if (!line || line->find("\"event\":\"hello\"") == std::string::npos ||
        line->find("\"id\":\"" + id + "\"") == std::string::npos)
        return std::nullopt;
    return elapsed;
}

// Hellos one after the other until `over`, their latencies into `latencies`; false when one
// went unanswered.
bool helloUntil(const std::atomic<bool>& over, TLSClient& client, const std::string& prefix,
                std::vector<double>& latencies) {
    for (int h = 0; !over; ++h) {
        auto latency = hello(client, prefix + std::to_string(h));
        if (!latency) return false;
        latencies.push_back(*latency);
    }
    return true;
}

// The agent child and its command channel.
class Agent {
  public:
    Agent()
        : process_({std::filesystem::read_symlink("/proc/self/exe").string(), "--serve", goodCode},
                   {.input = true, .errors = test::Output::inherit()}) {
        auto line = process_.readLine(60s);
        if (!line || line->rfind("port ", 0) != 0)
            throw std::runtime_error("the agent did not report its port");
        port_ = static_cast<std::uint16_t>(std::stoi(line->substr(5)));
    }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return process_.pid(); }

    long query(const std::string& command) {
        if (!process_.write(command + "\n")) return -1;
        auto line = process_.readLine(30s);
        if (!line || line->rfind(command + " ", 0) != 0) return -1;
        return std::stol(line->substr(command.size() + 1));
    }
    // Whether the agent's client count reaches `count` within 60 s (sessions close asynchronously).
    bool waitForClients(long count) {
        auto deadline = Clock::now() + 60s;
        while (Clock::now() < deadline) {
            if (query("clients") == count) return true;
            std::this_thread::sleep_for(50ms);  // polling a child's counter; no event to wait on
        }
        return false;
    }
    // Ends the agent by closing its stdin; its exit status (0: stopped cleanly).
    std::optional<int> finish() {
        process_.closeInput();
        return process_.waitForExit(60s);
    }

  private:
    test::Subprocess process_;
    std::uint16_t port_ = 0;
};

// `openssl s_server` with the agent's TLS parameters, its chatter drained by a thread.
class OpenSSLServer {
  public:
    explicit OpenSSLServer(const AgentPairing::Key& key)
        : process_({"openssl", "s_server", "-nocert", "-psk", hex(key), "-psk_identity",
                    std::string(AgentPairing::identity), "-cipher", "PSK-AES128-GCM-SHA256",
                    "-tls1_2", "-accept", "127.0.0.1:0"},
                   // s_server ends a connection when its standard input ends.
                   {.input = true, .errors = test::Output::inherit()}) {
        while (auto line = process_.readLine(30s)) {
            if (line->rfind("ACCEPT ", 0) == 0) {
                port_ = static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
                break;
            }
        }
        if (port_ == 0) throw std::runtime_error("openssl s_server did not start");
        drain_ = std::thread([output = process_.releaseOutput()] {
            char buffer[4096];
            while (::read(output.get(), buffer, sizeof buffer) > 0) {
            }
        });
    }
    ~OpenSSLServer() {
        process_.stop();
        drain_.join();
    }
    std::uint16_t port() const { return port_; }
    pid_t pid() const { return process_.pid(); }

  private:
    static std::string hex(const AgentPairing::Key& key) {
        std::string text;
        char digits[3];
        for (auto byte : key) {
            std::snprintf(digits, sizeof digits, "%02x", byte);
            text += digits;
        }
        return text;
    }

    test::Subprocess process_;
    std::uint16_t port_ = 0;
    std::thread drain_;
};

struct Rate {
    int completed = 0;
    int failed = 0;
    double perSecond = 0;
};

// Full handshakes (connect, handshake, close_notify, close) from `threads` threads at once.
Rate handshakeRate(const PSKClientContext& context, std::uint16_t port, int threads,
                   int perThread) {
    std::atomic<int> completed{0};
    std::atomic<int> failed{0};
    auto start = Clock::now();
    std::vector<std::jthread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                if (auto client = TLSClient::connect(context, port)) {
                    client->shutdown();
                    ++completed;
                } else {
                    ++failed;
                }
            }
        });
    }
    workers.clear();
    double elapsed = seconds(Clock::now() - start);
    return {completed.load(), failed.load(), completed / elapsed};
}

std::string randomBytes(std::mt19937& random, std::size_t count) {
    std::string bytes(count, '\0');
    std::uniform_int_distribution<int> byte(0, 255);
    for (auto& c : bytes) c = static_cast<char>(byte(random));
    return bytes;
}

// What the abusive connections do, by index.
enum class Abuse { garbage, halfClientHello, idle, garbageThenHandshake };
constexpr int abuseKinds = 4;
const char* abuseName(Abuse kind) {
    switch (kind) {
        case Abuse::garbage:
            return "random bytes instead of a handshake";
        case Abuse::halfClientHello:
            return "half a ClientHello, then silence";
        case Abuse::idle:
            return "nothing at all";
        case Abuse::garbageThenHandshake:
            return "random bytes, then a real handshake";
    }
    return "";
}

struct AbuseTally {
    std::atomic<int> connected{0};
    std::atomic<int> closedByAgent{0};
    std::atomic<int> handshakesSucceeded{0};
};

struct LoadReport {
    int answered = 0;
    int expected = 0;
    int connectFailures = 0;
    std::vector<double> latencies;
    double seconds = 0;
    std::vector<double> goodLatencies;
    int goodAnswered = 0;
    bool goodFailed = false;
    std::array<AbuseTally, abuseKinds> abuse;
    std::atomic<int> intruderAttempts{0};
    std::atomic<int> intrudersAdmitted{0};
};

void runLoadAndAbuse(const Config& config, std::uint16_t port, const PSKClientContext& good,
                     const PSKClientContext& wrong, TLSClient& goodClient, LoadReport& report) {
    std::latch connected(config.clients + 1);
    std::latch go(1);
    std::atomic<bool> over{false};
    std::mutex merge;
    std::atomic<int> answered{0};
    std::atomic<int> connectFailures{0};
    std::vector<Clock::time_point> finishedAt(static_cast<std::size_t>(config.clients));
    const std::string fullHello = clientHelloPrefix(good, std::string::npos);

    std::vector<std::jthread> loaders;
    for (int c = 0; c < config.clients; ++c) {
        loaders.emplace_back([&, c] {
            auto client = TLSClient::connect(good, port);
            connected.count_down();
            go.wait();
            if (!client) {
                ++connectFailures;
                finishedAt[static_cast<std::size_t>(c)] = Clock::now();
                return;
            }
            std::vector<double> latencies;
            for (int h = 0; h < config.hellosPerClient; ++h) {
                auto latency = hello(*client, "c" + std::to_string(c) + "-" + std::to_string(h));
                if (!latency) break;
                latencies.push_back(*latency);
            }
            finishedAt[static_cast<std::size_t>(c)] = Clock::now();
            client->shutdown();
            answered += static_cast<int>(latencies.size());
            std::lock_guard lock(merge);
            report.latencies.insert(report.latencies.end(), latencies.begin(), latencies.end());
        });
    }

    std::vector<std::jthread> others;
    for (int a = 0; a < config.abusers; ++a) {
        others.emplace_back([&, a] {
            auto kind = static_cast<Abuse>(a % abuseKinds);
            auto& tally = report.abuse[static_cast<std::size_t>(kind)];
            std::mt19937 random(static_cast<unsigned>(a));
            go.wait();
            auto socket = LoopbackSocket::connect(port, 30s);
            if (!socket) return;
            ++tally.connected;
            switch (kind) {
                case Abuse::garbage:
                    socket->sendAll(randomBytes(random, 1024));
                    break;
                case Abuse::halfClientHello:
                    socket->sendAll(fullHello.substr(0, fullHello.size() / 2));
                    break;
                case Abuse::idle:
                    break;
                case Abuse::garbageThenHandshake: {
                    socket->sendAll(randomBytes(random, 64));
                    if (auto client = TLSClient::handshake(good, std::move(*socket))) {
                        ++tally.handshakesSucceeded;
                    } else {
                        ++tally.closedByAgent;
                    }
                    return;
                }
            }
            // Hold the connection while the load runs, noting whether the agent drops it.
            while (!over) {
                if (socket->peerClosedWithin(100ms)) {
                    ++tally.closedByAgent;
                    return;
                }
            }
        });
    }
    for (int i = 0; i < config.intruders; ++i) {
        others.emplace_back([&] {
            go.wait();
            for (int attempt = 0; attempt < config.attemptsPerIntruder; ++attempt) {
                ++report.intruderAttempts;
                if (auto client = TLSClient::connect(wrong, port)) ++report.intrudersAdmitted;
            }
        });
    }
    others.emplace_back([&] {
        go.wait();
        report.goodFailed = !helloUntil(over, goodClient, "g", report.goodLatencies);
    });

    connected.arrive_and_wait();
    auto start = Clock::now();
    go.count_down();
    loaders.clear();
    over = true;
    others.clear();

    auto last = start;
    for (auto end : finishedAt) last = std::max(last, end);
    report.seconds = seconds(last - start);
    report.answered = answered;
    report.expected = config.clients * config.hellosPerClient;
    report.connectFailures = connectFailures;
    report.goodAnswered = static_cast<int>(report.goodLatencies.size());
}

struct HoldReport {
    int held = 0;
    long rssBefore = 0;
    long rssHeld = 0;
    long rssAfter = 0;
    int closed = 0;
    double secondsUntilClosed = 0;  // from the last connection opened to the last one closed
    std::vector<double> hellos;     // the good client's, while the connections are held
    bool goodFailed = false;
};

// Raw TCP connections that never speak, as a port scanner or a stuck client leaves them: the
// agent must hold them cheaply, keep answering the good client, and close them once their
// handshake time is up.
HoldReport holdSilentConnections(Agent& agent, TLSClient& goodClient, int count) {
    HoldReport report;
    long descriptorsBefore = agent.query("fds");
    report.rssBefore = agent.query("rss");
    std::vector<LoopbackSocket> held;
    held.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto socket = LoopbackSocket::connect(agent.port(), 30s);
        if (!socket) break;
        held.push_back(std::move(*socket));
    }
    auto lastOpened = Clock::now();
    report.held = static_cast<int>(held.size());

    std::atomic<bool> over{false};
    std::thread helloer(
        [&] { report.goodFailed = !helloUntil(over, goodClient, "h", report.hellos); });
    // The agent accepts asynchronously; its RSS counts once it holds every descriptor.
    auto deadline = Clock::now() + 10s;
    while (Clock::now() < deadline && agent.query("fds") < descriptorsBefore + report.held)
        std::this_thread::sleep_for(20ms);  // polling a child's counter; no event to wait on
    report.rssHeld = agent.query("rss");

    std::vector<pollfd> open;
    for (const auto& socket : held) open.push_back({socket.fd(), POLLIN | POLLRDHUP, 0});
    auto closeDeadline = Clock::now() + 60s;
    while (!open.empty() && Clock::now() < closeDeadline) {
        if (::poll(open.data(), open.size(), 100) <= 0) continue;
        std::erase_if(open, [&](const pollfd& entry) {
            if (entry.revents == 0) return false;
            char byte;
            auto received = ::recv(entry.fd, &byte, 1, MSG_DONTWAIT);
            if (received > 0) return false;  // no TLS server speaks first; keep waiting
            ++report.closed;
            return true;
        });
        for (auto& entry : open) entry.revents = 0;
    }
    report.secondsUntilClosed = seconds(Clock::now() - lastOpened);
    over = true;
    helloer.join();
    held.clear();
    report.rssAfter = agent.query("rss");
    return report;
}

void printPercentiles(const char* label, const std::vector<double>& samples) {
    auto p = percentiles(samples);
    std::printf("%-34s %6zu hellos, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n", label, samples.size(),
                p.p50, p.p99, p.max);
}

void runBusyFloods(const Config& config, Agent& agent, const PSKClientContext& good,
                   Failures& failures) {
    auto second = TLSClient::connect(good, agent.port());
    if (!second) {
        failures.check(false, "the hello client of the busy flood cannot connect");
        return;
    }
    auto query = [&agent](const std::string& command) { return agent.query(command); };
    for (bool reads : {true, false}) {
        BusyFloodConfig flood{.linesPerSecond = config.floodLinesPerSecond,
                              .duration = config.floodDuration,
                              .readsReplies = reads};
        auto report = busyFlood(agent.port(), good, *second, query, flood);
        const char* how = reads ? "reading its answers" : "never reading";
        std::printf(
            "busy flood, %s: %zu lines in %.1f s (%.0f/s), %zu busy answers read%s; agent CPU "
            "%.0f%% of a core, RSS %ld -> peak %ld kB (+%.1f MiB), %ld kB after the flooder left\n",
            how, report.sent, report.seconds, static_cast<double>(report.sent) / report.seconds,
            report.busyAnswers, report.connectionClosed ? ", connection closed by the agent" : "",
            100.0 * static_cast<double>(report.cpuMilliseconds) / 1000.0 / report.seconds,
            report.rssBefore, report.rssPeak,
            static_cast<double>(report.rssPeak - report.rssBefore) / 1024.0, report.rssAfter);
        printPercentiles(
            reads ? "second client, flood (reading):" : "second client, flood (unread):",
            report.hellos);
        failures.check(!report.secondFailed,
                       "the second client's hello went unanswered during "
                       "the busy flood");
        if (reads && !report.connectionClosed) {
            failures.check(report.busyAnswers == report.sent,
                           "not every line of the busy flood was answered with the busy error");
        }
    }
    second->shutdown();
    second.reset();
    failures.check(agent.waitForClients(0), "sessions stayed after the busy flood");
}

// What a server process has spent so far, over all its threads: context switches (voluntary and
// not) and CPU time. Neither depends on what else the machine runs, unlike wall times.
struct ServerCounts {
    long contextSwitches = 0;
    double cpuSeconds = 0;
};

ServerCounts serverCounts(pid_t pid) {
    ServerCounts counts;
    auto base = std::filesystem::path("/proc") / std::to_string(pid);
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(base / "task", error)) {
        std::FILE* status = std::fopen((task.path() / "status").c_str(), "r");
        if (!status) continue;
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            long value = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &value) == 1 ||
                std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &value) == 1) {
                counts.contextSwitches += value;
            }
        }
        std::fclose(status);
    }
    if (std::FILE* stat = std::fopen((base / "stat").c_str(), "r")) {
        // After the command name in parentheses: state and 10 more fields, then utime and stime.
        char text[1024] = {};
        std::size_t length = std::fread(text, 1, sizeof text - 1, stat);
        std::fclose(stat);
        std::string fields(text, length);
        auto end = fields.rfind(')');
        unsigned long user = 0, system = 0;
        if (end != std::string::npos &&
            std::sscanf(fields.c_str() + end + 1,
                        " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                        &system) == 2) {
            counts.cpuSeconds =
                static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
        }
    }
    return counts;
}

// Sequential full handshakes against one server: the client's latency per handshake and what
// the server spent per handshake.
void sequentialHandshakes(const char* name, const PSKClientContext& context, std::uint16_t port,
                          pid_t pid, int count, Failures& failures) {
    for (int i = 0; i < 50; ++i) {  // warm-up: first allocations, page faults, caches
        if (auto client = TLSClient::connect(context, port)) client->shutdown();
    }
    auto before = serverCounts(pid);
    std::vector<double> latencies;
    latencies.reserve(static_cast<std::size_t>(count));
    int failed = 0;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        auto begun = Clock::now();
        if (auto client = TLSClient::connect(context, port)) {
            client->shutdown();
            latencies.push_back(millisecondsSince(begun));
        } else {
            ++failed;
        }
    }
    double elapsed = seconds(Clock::now() - start);
    auto after = serverCounts(pid);
    auto latency = percentiles(latencies);
    double done = std::max(1.0, static_cast<double>(latencies.size()));
    std::printf(
        "  %-17s %6.0f handshakes/s   latency p50 %.3f ms  p99 %.3f ms   server: %.2f context "
        "switches, %.3f ms CPU per handshake\n",
        name, static_cast<double>(latencies.size()) / elapsed, latency.p50, latency.p99,
        static_cast<double>(after.contextSwitches - before.contextSwitches) / done,
        (after.cpuSeconds - before.cpuSeconds) * 1000 / done);
    failures.check(failed == 0,
                   std::string(name) + ": " + std::to_string(failed) + " good handshakes failed");
}

// Only the sequential handshakes, the agent next to openssl s_server with the same key and the
// same client, each server's context switches and CPU per handshake beside the rate.
int runHandshakesOnly(int count) {
    Failures failures;
    PSKClientContext good(*AgentPairing::key(goodCode));
    Agent agent;
    OpenSSLServer reference(good.key());
    std::printf("sequential TLS-PSK handshakes, %d each:\n", count);
    sequentialHandshakes("agent", good, agent.port(), agent.pid(), count, failures);
    sequentialHandshakes("openssl s_server", good, reference.port(), reference.pid(), count,
                         failures);
    failures.check(agent.waitForClients(0), "the agent kept sessions of closed handshake clients");
    failures.check(agent.finish() == 0, "the agent did not stop cleanly");
    for (const auto& failure : failures.list()) std::printf("FAILED: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}

int runFloodOnly(const Config& config) {
    Failures failures;
    PSKClientContext good(*AgentPairing::key(goodCode));
    Agent agent;
    std::printf("agent busy flood: agent on 127.0.0.1:%u\n", agent.port());
    runBusyFloods(config, agent, good, failures);
    failures.check(agent.finish() == 0, "the agent did not stop cleanly");
    for (const auto& failure : failures.list()) std::printf("FAILED: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}

int run(const Config& config) {
    Failures failures;
    PSKClientContext good(*AgentPairing::key(goodCode));
    PSKClientContext wrong(*AgentPairing::key(wrongCode));
    Agent agent;
    std::printf("agent load benchmark: agent on 127.0.0.1:%u\n", agent.port());

    // Handshake rate, the agent next to openssl s_server, with the same client.
    {
        OpenSSLServer reference(good.key());
        auto oursSequential = handshakeRate(good, agent.port(), 1, config.sequentialHandshakes);
        auto theirsSequential =
            handshakeRate(good, reference.port(), 1, config.sequentialHandshakes);
        auto oursParallel =
            handshakeRate(good, agent.port(), config.parallelThreads, config.handshakesPerThread);
        auto theirsParallel = handshakeRate(good, reference.port(), config.parallelThreads,
                                            config.handshakesPerThread);
        std::printf(
            "TLS-PSK handshakes/s, sequential:  agent %.0f   openssl s_server %.0f   (%d each)\n",
            oursSequential.perSecond, theirsSequential.perSecond, config.sequentialHandshakes);
        std::printf(
            "TLS-PSK handshakes/s, %d parallel:  agent %.0f   openssl s_server %.0f   (%d each)\n",
            config.parallelThreads, oursParallel.perSecond, theirsParallel.perSecond,
            config.parallelThreads * config.handshakesPerThread);
        for (auto* rate : {&oursSequential, &theirsSequential, &oursParallel, &theirsParallel})
            failures.check(rate->failed == 0,
                           std::to_string(rate->failed) + " good handshakes failed");
    }
    failures.check(agent.waitForClients(0), "the agent kept sessions of closed handshake clients");

    // The good client, first on a quiet agent, then while the load and the abuse run.
    auto goodClient = TLSClient::connect(good, agent.port());
    if (!goodClient) {
        std::printf("FAILED: the good client cannot connect\n");
        return 1;
    }
    std::vector<double> quiet;
    for (int h = 0; h < 200; ++h) {
        if (auto latency = hello(*goodClient, "q" + std::to_string(h))) quiet.push_back(*latency);
    }
    failures.check(quiet.size() == 200,
                   "the good client's hellos on a quiet agent were not all answered");

    LoadReport load;
    runLoadAndAbuse(config, agent.port(), good, wrong, *goodClient, load);
    auto loadPercentiles = percentiles(load.latencies);
    std::printf(
        "%d clients x %d hellos: %d/%d answered in %.2f s: %.0f hellos/s, p50 %.2f ms, p99 %.2f "
        "ms, "
        "max %.2f ms\n",
        config.clients, config.hellosPerClient, load.answered, load.expected, load.seconds,
        load.answered / load.seconds, loadPercentiles.p50, loadPercentiles.p99,
        loadPercentiles.max);
    printPercentiles("good client, quiet agent:", quiet);
    printPercentiles("good client, during load and abuse:", load.goodLatencies);
    for (int k = 0; k < abuseKinds; ++k) {
        auto& tally = load.abuse[static_cast<std::size_t>(k)];
        std::printf(
            "abuse, %-38s %3d connected, %3d refused or dropped by the agent, %d admitted\n",
            abuseName(static_cast<Abuse>(k)), tally.connected.load(), tally.closedByAgent.load(),
            tally.handshakesSucceeded.load());
    }
    std::printf("wrong code: %d clients, %d handshakes, %d admitted\n", config.intruders,
                load.intruderAttempts.load(), load.intrudersAdmitted.load());

    failures.check(load.answered == load.expected,
                   "not every hello of the load clients was answered");
    failures.check(load.connectFailures == 0,
                   std::to_string(load.connectFailures) + " load clients could not connect");
    failures.check(!load.goodFailed, "the good client's hello went unanswered during the abuse");
    failures.check(load.intrudersAdmitted == 0,
                   "a client with a wrong code completed its handshake");
    failures.check(
        load.abuse[static_cast<std::size_t>(Abuse::garbageThenHandshake)].handshakesSucceeded == 0,
        "a handshake after garbage succeeded");
    failures.check(hello(*goodClient, "after").has_value(),
                   "the good client is not answered after the abuse");

    auto hold = holdSilentConnections(agent, *goodClient, config.heldConnections);
    std::printf(
        "%d silent connections held: RSS per held connection %.1f KiB (agent RSS %ld -> %ld kB, "
        "%ld kB after they closed); all closed by the agent %.1f s after the last opened\n",
        hold.held, static_cast<double>(hold.rssHeld - hold.rssBefore) / std::max(hold.held, 1),
        hold.rssBefore, hold.rssHeld, hold.rssAfter, hold.secondsUntilClosed);
    printPercentiles("good client, during the hold:", hold.hellos);
    failures.check(hold.held == config.heldConnections, "not every silent connection was made");
    failures.check(hold.closed == hold.held,
                   std::to_string(hold.held - hold.closed) + " silent connections stayed open");
    failures.check(!hold.goodFailed, "the good client's hello went unanswered during the hold");
    failures.check(agent.waitForClients(1), "silent connections were counted as clients");

    goodClient->shutdown();
    goodClient.reset();
    failures.check(agent.waitForClients(0), "sessions stayed after every client closed");

    // RSS per idle authenticated connection: each one completed its handshake and one hello.
    long before = agent.query("rss");
    std::vector<std::unique_ptr<TLSClient>> idle;
    for (int i = 0; i < config.idleConnections; ++i) {
        auto client = TLSClient::connect(good, agent.port());
        if (client && hello(*client, "i" + std::to_string(i))) idle.push_back(std::move(client));
    }
    failures.check(static_cast<int>(idle.size()) == config.idleConnections,
                   "not every idle client got in");
    failures.check(agent.waitForClients(static_cast<long>(idle.size())),
                   "the agent does not count the idle clients");
    long after = agent.query("rss");
    std::printf(
        "RSS per idle authenticated connection: %.1f KiB (%zu connections, agent RSS %ld -> %ld "
        "kB)\n",
        static_cast<double>(after - before) /
            static_cast<double>(std::max<std::size_t>(idle.size(), 1)),
        idle.size(), before, after);
    idle.clear();
    failures.check(agent.waitForClients(0), "sessions stayed after the idle clients closed");

    runBusyFloods(config, agent, good, failures);

    auto exit = agent.finish();
    failures.check(exit == 0, "the agent did not stop cleanly");
    for (const auto& failure : failures.list()) std::printf("FAILED: %s\n", failure.c_str());
    return failures.empty() ? 0 : 1;
}

}  // namespace
}  // namespace korvel::bench

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "--serve") return korvel::bench::runAgentServer(args[1]);
    std::signal(SIGPIPE, SIG_IGN);
    // Thousands of held connections need as many descriptors here as in the agent.
    rlimit files{};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    auto config = korvel::bench::Config{};
    bool floodOnly = false;
    int handshakesOnly = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg == "--quick") {
            config = korvel::bench::Config::quick();
        } else if (arg == "--busy-flood") {
            floodOnly = true;
        } else if (arg == "--handshakes" && i + 1 < args.size() &&
                   std::atoi(args[i + 1].c_str()) > 0) {
            handshakesOnly = std::atoi(args[++i].c_str());
        } else {
            std::fprintf(stderr,
                         "usage: agent_load [--quick] [--busy-flood] [--handshakes COUNT]\n");
            return 2;
        }
    }
    try {
        if (handshakesOnly > 0) return korvel::bench::runHandshakesOnly(handshakesOnly);
        return floodOnly ? korvel::bench::runFloodOnly(config) : korvel::bench::run(config);
    } catch (const std::exception& error) {
        std::printf("FAILED: %s\n", error.what());
        return 1;
    }
}
