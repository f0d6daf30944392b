// SPDX-License-Identifier: Apache-2.0
// The runner driven by scripted stand-ins for traceroute, written into a temporary directory.
#include "AgentKit/trace/TracerouteRunner.h"

#include "support/EventCollector.h"
#include "support/Processes.h"
#include "support/TempDir.h"
#include "support/TraceEvents.h"
#include "support/Wait.h"

#include "platform/runtime/Blocking.h"
#include "support/Await.h"
#include "support/SharedRuntime.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

namespace {

using namespace korvel;
using namespace korvel::test;
using Kind = AgentEvent::Kind;

// Compared letter for letter, and also used as a prefix to work out the expected availability in
// the refusal test, so a new wording in the runner has to be carried over here.
constexpr const char* kNotFound = "traceroute wurde auf diesem Mac nicht gefunden.";

// The names these tests know, as the hosts file gives them; nothing reaches a DNS server.
std::optional<std::string> localNames(const ProbeAddress& address) {
    // An address without a name gives nullopt, and the runner then sends no name event for it.
    if (address.text == "127.0.0.1") return "localhost";
    return std::nullopt;
}

// Two stand-in programs for IPv4 and IPv6. Each records its argv (one per line, $0 first) and
// then runs the script body it was given.
class FakeTraceroute {
  public:
    // The default script prints just a header and exits with 0, which is enough for a run that
    // ends with "done".
    FakeTraceroute() { setScripts("echo 'traceroute to x (x), 30 hops max, 60 byte packets'"); }

    // Both programs get the same body, so a test need not care which address family the runner
    // picks; the recorded $0 tells which one ran.
    void setScripts(const std::string& body) {
        write(ipv4(), body);
        write(ipv6(), body);
    }
    // With flavourMark false the file lacks the text by which the runner accepts a traceroute, and
    // the runner reports it as not found. An interpreter that does not exist makes the launch
    // itself fail although the script is there.
    void write(const std::string& path, const std::string& body, bool flavourMark = true,
               const char* interpreter = "/bin/sh") {
        std::ofstream file(path, std::ios::trunc);
        file << "#!" << interpreter << "\n";
        if (flavourMark) file << "# stand-in for the Modern traceroute for Linux\n";
        // Recorded before the body runs, so the arguments are kept even when the body exits early
        // or kills itself. The redirection truncates the file, which therefore holds the latest
        // run and not a history.
        file << "printf '%s\\n' \"$0\" \"$@\" > '" << (dir.path() / "argv").string() << "'\n";
        file << body << "\n";
        // Closed before the script is started: text still in the buffer would be missing, and
        // Linux can refuse to execute a file that is open for writing.
        file.close();
        ::chmod(path.c_str(), 0755);
    }

    std::string ipv4() const { return (dir.path() / "traceroute").string(); }
    std::string ipv6() const { return (dir.path() / "traceroute6").string(); }
    std::string file(const char* name) const { return (dir.path() / name).string(); }
    TracerouteRunner::Programs programs() const { return {{ipv4()}, {ipv6()}}; }

    // Gives an empty list when no program has run since the file was removed, so a launch that did
    // not happen shows up as a mismatch.
    std::vector<std::string> argv() const {
        // The local stream hides the method of the same name, hence this->.
        std::ifstream file(this->file("argv"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);) lines.push_back(line);
        return lines;
    }

    TempDir dir;
};

// Hops, queries, mode and address family stay unset, so the runner's defaults apply: 30 hops, 3
// queries and ICMP over IPv4 for an IPv4 target.
AgentRequest traceRequest(const std::string& host) {
    AgentRequest request;
    request.id = "t1";
    request.cmd = AgentRequest::Command::trace;
    request.host = host;
    return request;
}

// Takes the runner by const reference so that a test can pass a temporary, which lives until this
// call returns. The cast is sound because the runners passed in are not const objects themselves.
// If the stream does not end, the test fails here and the events so far are still returned.
std::vector<AgentEvent> runToEnd(const TracerouteRunner& runner, const AgentRequest& request) {
    EventCollector<AgentEvent> collector(const_cast<TracerouteRunner&>(runner).run(request));
    EXPECT_TRUE(collector.waitForEnd()) << "stream did not end; so far:\n"
                                        << describe(collector.values());
    auto events = collector.values();
    for (const auto& event : events) EXPECT_EQ(event.id, request.id) << describe(event);
    return events;
}

// The placeholder keeps an empty stream from reaching back(), which is undefined on an empty
// vector, and makes the failure readable.
std::string finalEvent(const std::vector<AgentEvent>& events) {
    return events.empty() ? "(no events)" : describe(events.back());
}

TEST(TracerouteRunner, BuildsTheArgumentListWithClampsDefaultsAndTheAddressFamily) {
    FakeTraceroute fake;
    TracerouteRunner runner(fake.programs(), korvel::test::sharedRuntime(), localNames);
    struct Case {
        const char* what;
        AgentRequest request;
        std::vector<std::string> argv;
    };
    // Starts from the plain request and lets the row change just the fields it is about.
    auto request = [](const char* host, auto&& change) {
        auto r = traceRequest(host);
        change(r);
        return r;
    };
    auto same = [](AgentRequest&) {};
    const auto v4 = fake.ipv4(), v6 = fake.ipv6();
    // Hops are clamped to 1 to 64 and queries to 1 to 5: 65 hops become 64, 0 queries become 1.
    // UDP mode shows as a missing -I. A colon in the validated target selects the IPv6 program
    // even where the request says ipv6 = false.
    std::vector<Case> cases = {
        {"defaults",
         request("192.0.2.7", same),
         {v4, "-n", "-q", "3", "-w", "2", "-m", "30", "-I", "192.0.2.7"}},
        {"maxHops 0",
         request("192.0.2.7", [](auto& r) { r.maxHops = 0; }),
         {v4, "-n", "-q", "3", "-w", "2", "-m", "1", "-I", "192.0.2.7"}},
        {"maxHops -4",
         request("192.0.2.7", [](auto& r) { r.maxHops = -4; }),
         {v4, "-n", "-q", "3", "-w", "2", "-m", "1", "-I", "192.0.2.7"}},
        {"maxHops 65",
         request("192.0.2.7", [](auto& r) { r.maxHops = 65; }),
         {v4, "-n", "-q", "3", "-w", "2", "-m", "64", "-I", "192.0.2.7"}},
        {"maxHops 64, queries 5",
         request("192.0.2.7",
                 [](auto& r) {
                     // The upper limits themselves pass unchanged.
                     r.maxHops = 64;
                     r.queries = 5;
                 }),
         {v4, "-n", "-q", "5", "-w", "2", "-m", "64", "-I", "192.0.2.7"}},
        {"queries 0",
         request("192.0.2.7", [](auto& r) { r.queries = 0; }),
         {v4, "-n", "-q", "1", "-w", "2", "-m", "30", "-I", "192.0.2.7"}},
        {"counts beyond 32 bits",
         request("192.0.2.7",
                 [](auto& r) {
                     // Clamping has to come before any narrowing to 32 bits. Cut to 32 bits,
                     // 4294967297 would be 1 and give "-m 1" instead of 64; -3000000000 would turn
                     // into 1294967296 and give "-q 5" instead of 1.
                     r.maxHops = 4294967297;
                     r.queries = -3000000000;
                 }),
         {v4, "-n", "-q", "1", "-w", "2", "-m", "64", "-I", "192.0.2.7"}},
        {"queries 9",
         request("192.0.2.7", [](auto& r) { r.queries = 9; }),
         {v4, "-n", "-q", "5", "-w", "2", "-m", "30", "-I", "192.0.2.7"}},
        {"udp",
         request("192.0.2.7", [](auto& r) { r.mode = TraceMode::udp; }),
         {v4, "-n", "-q", "3", "-w", "2", "-m", "30", "192.0.2.7"}},
        {"icmp",
         request("192.0.2.7", [](auto& r) { r.mode = TraceMode::icmp; }),
         {v4, "-n", "-q", "3", "-w", "2", "-m", "30", "-I", "192.0.2.7"}},
        {"ipv6 flag with an IPv4 literal",
         request("192.0.2.7", [](auto& r) { r.ipv6 = true; }),
         {v6, "-n", "-q", "3", "-w", "2", "-m", "30", "-I", "192.0.2.7"}},
        {"IPv6 literal with ipv6 false",
         request("2001:db8::1", [](auto& r) { r.ipv6 = false; }),
         {v6, "-n", "-q", "3", "-w", "2", "-m", "30", "-I", "2001:db8::1"}},
        {"validated target",
         request(" https://[2001:db8::1]:443/x ", same),
         {v6, "-n", "-q", "3", "-w", "2", "-m", "30", "-I", "2001:db8::1"}},
        {"host name with port",
         request("nas.lan.:22", [](auto& r) { r.mode = TraceMode::udp; }),
         {v4, "-n", "-q", "3", "-w", "2", "-m", "30", "nas.lan"}},
    };
    for (const auto& c : cases) {
        // Without this a row whose program did not start could pass on the previous row's record:
        // "maxHops 0" and "maxHops -4" expect the same list.
        std::filesystem::remove(fake.file("argv"));
        auto events = runToEnd(runner, c.request);
        EXPECT_EQ(finalEvent(events), "done") << c.what;
        EXPECT_EQ(fake.argv(), c.argv) << c.what;
    }
}

TEST(TracerouteRunner, StreamsTargetHopsAndOneNamePerNewAddress) {
    FakeTraceroute fake;
    // 127.0.0.1 is named in every hosts file; it appears in three hop lines and twice in one.
    fake.setScripts(R"(
echo 'traceroute to localhost (127.0.0.1), 30 hops max, 60 byte packets'
echo ' 1  127.0.0.1  0.515 ms  0.021 ms  0.016 ms'
echo ' 2  * * *'
echo ' 3  127.0.0.1  1,5 ms !H  192.0.2.1  2.0 ms *'
echo ' 4  127.0.0.1  0.3 ms  127.0.0.1  0.4 ms'
)");
    TracerouteRunner runner(fake.programs(), korvel::test::sharedRuntime(), localNames);
    auto events = runToEnd(runner, traceRequest("localhost"));
    // The decimal comma in "1,5 ms" is read as 1.5, and the time 2.0 is printed as 2. The "!H"
    // belongs to the probe before it, not to the address that follows.
    std::vector<std::string> hops = {
        "hop 1 127.0.0.1/0.515 127.0.0.1/0.021 127.0.0.1/0.016",
        "hop 2 * * *",
        "hop 3 127.0.0.1/1.5!H 192.0.2.1/2 *",
        "hop 4 127.0.0.1/0.3 127.0.0.1/0.4",
    };
    // Kinds are compared separately because a name lookup runs beside the reading of output, so a
    // name may arrive between later hops.
    EXPECT_EQ(described(events, Kind::target),
              std::vector<std::string>{"target localhost 127.0.0.1"});
    EXPECT_EQ(described(events, Kind::hop), hops);
    // 192.0.2.1 (documentation range) has no name here; 127.0.0.1 is asked for once.
    EXPECT_EQ(described(events, Kind::name), std::vector<std::string>{"name 1 127.0.0.1 localhost"})
        << describe(events);
    EXPECT_EQ(finalEvent(events), "done");
    // The name follows the hop that brought the address.
    ASSERT_GE(events.size(), 3u);
    // The order of the two positions is all that is checked; how many hops lie between them
    // depends on timing.
    auto firstHop =
        std::find_if(events.begin(), events.end(), [](auto& e) { return e.event == Kind::hop; });
    auto name =
        std::find_if(events.begin(), events.end(), [](auto& e) { return e.event == Kind::name; });
    EXPECT_LT(firstHop - events.begin(), name - events.begin());
    const auto& nameEvent = *name;
    // A name event has its hop filled in too, but without probes, so it repeats no measured times.
    EXPECT_TRUE(nameEvent.hop && nameEvent.hop->probes.empty());
}

// Each row of the failure table, and the rules around the end of the output.
TEST(TracerouteRunner, EndsWithDoneOrErrorByExitStatusHopsAndStandardError) {
    // A row gives the script body and what must come of it: hops and names in order, then the text
    // of the final event.
    struct Case {
        const char* what;
        const char* script;
        std::vector<std::string> hops;
        std::vector<std::string> names;
        std::string final;
    };
    // A run ends with an error when three things meet: a non-zero exit or a signal, text on
    // standard error, and no completed hop line with an address. Take one away and it ends with
    // "done". The error text is trimmed at its outer ends only, so the second of two lines keeps
    // its leading space. A hop line without a line feed is still reported, but it starts no lookup
    // and does not count as a hop with an address, hence "error late failure".
    std::vector<Case> cases = {
        {"non-zero exit, only standard error",
         "echo '  bad.invalid: Name or service not known' >&2\n"
         "echo 'Cannot handle \"host\" cmdline arg `bad.invalid'\"'\"' on position 1 (argc 9)  ' "
         ">&2\nexit 2",
         {},
         {},
         "error bad.invalid: Name or service not known\n"
         "Cannot handle \"host\" cmdline arg `bad.invalid' on position 1 (argc 9)"},
        {"non-zero exit after a hop with an address",
         "echo ' 1  127.0.0.1  0.5 ms'\necho 'something broke' >&2\nexit 1",
         {"hop 1 127.0.0.1/0.5"},
         {"name 1 127.0.0.1 localhost"},
         "done"},
        {"non-zero exit, nothing on standard error",
         "echo ' 1  * * *'\nexit 1",
         {"hop 1 * * *"},
         {},
         "done"},
        {"non-zero exit, hops without addresses",
         "echo ' 1  * * *'\necho 'socket: Operation not permitted' >&2\nexit 1",
         {"hop 1 * * *"},
         {},
         "error socket: Operation not permitted"},
        {"hop-like lines on standard error are error text",
         "echo ' 1  127.0.0.1  0.5 ms' >&2\necho ' 2  127.0.0.2  0.7 ms' >&2\nexit 1",
         {},
         {},
         "error 1  127.0.0.1  0.5 ms\n 2  127.0.0.2  0.7 ms"},
        {"standard error text with exit 0", "echo 'warning: odd' >&2\nexit 0", {}, {}, "done"},
        {"last line without a line feed: reported, not looked up",
         "echo ' 1  * *'\nprintf ' 2  127.0.0.1  0.25 ms'",
         {"hop 1 * *", "hop 2 127.0.0.1/0.25"},
         {},
         "done"},
        {"an unterminated last hop does not count as a hop",
         "printf ' 1  127.0.0.1  0.25 ms'\necho 'late failure' >&2\nexit 3",
         {"hop 1 127.0.0.1/0.25"},
         {},
         "error late failure"},
        {"killed by a signal", "echo 'going down' >&2\nkill -KILL $$", {}, {}, "error going down"},
        {"CR LF line ends and an unterminated standard error line",
         "printf ' 1  127.0.0.1  0.5 ms\\r\\n'\nprintf 'no newline' >&2\nexit 1",
         {"hop 1 127.0.0.1/0.5"},
         {"name 1 127.0.0.1 localhost"},
         "done"},
        {"unterminated standard error line",
         "printf 'no newline at all' >&2\nexit 1",
         {},
         {},
         "error no newline at all"},
    };
    FakeTraceroute fake;
    TracerouteRunner runner(fake.programs(), korvel::test::sharedRuntime(), localNames);
    for (const auto& c : cases) {
        // The runner stays the same while the file behind its path changes, so each run starts the
        // script as it is then.
        fake.setScripts(c.script);
        auto events = runToEnd(runner, traceRequest("127.0.0.1"));
        EXPECT_EQ(described(events, Kind::hop), c.hops) << c.what << "\n" << describe(events);
        EXPECT_EQ(described(events, Kind::name), c.names) << c.what << "\n" << describe(events);
        EXPECT_EQ(finalEvent(events), c.final) << c.what;
        // Comparing the last event would miss an earlier one of these kinds; together the two
        // checks show that exactly one final event came and that it came last.
        EXPECT_EQ(described(events, Kind::done).size() + described(events, Kind::error).size(), 1u)
            << c.what;
    }
}

TEST(TracerouteRunner, HeaderLineOnStandardErrorGivesTheTarget) {
    FakeTraceroute fake;
    // The exit status is 1 and the hop has no address, so any error text would turn the end into
    // an error. That makes "done" the proof that the header was taken out of standard error.
    fake.setScripts(
        "echo 'traceroute to h.lan (192.0.2.9), 64 hops max, 40 byte packets' >&2\n"
        "echo ' 1  * * *'\nexit 1");
    auto events =
        runToEnd(TracerouteRunner(fake.programs(), korvel::test::sharedRuntime(), localNames),
                 traceRequest("h.lan"));
    EXPECT_EQ(described(events, Kind::target), std::vector<std::string>{"target h.lan 192.0.2.9"});
    EXPECT_EQ(finalEvent(events), "done") << "the header is no error text";
}

TEST(TracerouteRunner, RefusesToStartWithTheSpecifiedTexts) {
    FakeTraceroute fake;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        TracerouteRunner::Programs programs;
        std::optional<std::string> host;
        std::string final;
    };
    // The reason is the system's text for ENOENT. Starting a script whose interpreter is missing
    // gives the same error as a missing program, so two different rows share it.
    const std::string launchFailed =
        "error traceroute konnte nicht gestartet werden: No such file or directory";
    // Availability hangs on the IPv4 program: with just the IPv6 one missing, the runner counts as
    // available and the failure appears at launch.
    std::vector<Case> cases = {
        {"missing program",
         [] {},
         {{fake.file("absent")}, {fake.ipv6()}},
         "127.0.0.1",
         std::string("error ") + kNotFound},
        {"not executable", [&] { ::chmod(fake.ipv4().c_str(), 0644); }, fake.programs(),
         "127.0.0.1", std::string("error ") + kNotFound},
        {"a directory",
         [] {},
         {{fake.dir.path().string()}, {fake.ipv6()}},
         "127.0.0.1",
         std::string("error ") + kNotFound},
        {"another traceroute flavour", [&] { fake.write(fake.ipv4(), "exit 0", false); },
         fake.programs(), "127.0.0.1", std::string("error ") + kNotFound},
        {"no host", [] {}, fake.programs(), std::nullopt, "error Ungültiges Ziel."},
        {"invalid host", [] {}, fake.programs(), "-rf.lan", "error Ungültiges Ziel."},
        {"blank host", [] {}, fake.programs(), "  ", "error Ungültiges Ziel."},
        {"IPv6 program missing",
         [] {},
         {{fake.ipv4()}, {fake.file("absent6")}},
         "::1",
         launchFailed},
        {"bad interpreter", [&] { fake.write(fake.ipv4(), "exit 0", true, "/nonexistent/sh"); },
         fake.programs(), "127.0.0.1", launchFailed},
    };
    for (const auto& c : cases) {
        // Also undoes the row before: it rewrites both scripts with the flavour mark and sets the
        // mode back to 0755 after the "not executable" row.
        fake.setScripts("echo ' 1  * * *'");
        // Has to follow setScripts, which would otherwise repair what the row has just broken.
        c.prepare();
        TracerouteRunner runner(c.programs, korvel::test::sharedRuntime(), localNames);
        auto request = traceRequest("x");
        // Set afterwards because traceRequest takes a plain string and cannot express a missing
        // host.
        request.host = c.host;
        auto events = runToEnd(runner, request);
        // The full text is compared, so the error must be the one event of the run, with no target
        // or hop before it.
        EXPECT_EQ(describe(events), c.final + "\n") << c.what;
        // A search from position 0 that returns 0 is a prefix test. Rows with a bad host or a
        // failing launch still count as available, since isAvailable is given the programs and not
        // the target.
        bool startable = c.final.rfind(std::string("error ") + kNotFound, 0) != 0;
        EXPECT_EQ(TracerouteRunner::isAvailable(c.programs), startable) << c.what;
    }
}

TEST(TracerouteRunner, SandboxesRefuseToRunTraceroute) {
    FakeTraceroute fake;
    TracerouteRunner runner(fake.programs(), korvel::test::sharedRuntime(), localNames);
    {
        ScopedEnv sandbox("APP_SANDBOX_CONTAINER_ID", "");
        EXPECT_TRUE(TracerouteRunner::isSandboxed());
        EXPECT_FALSE(TracerouteRunner::isAvailable(fake.programs()));
        // This runner was built before the variable was set, so the sandbox is checked when a run
        // starts and not at construction.
        auto events = runToEnd(runner, traceRequest("127.0.0.1"));
        EXPECT_EQ(describe(events),
                  "error Dieser Agent läuft in einer Sandbox und darf traceroute nicht starten.\n");
    }
    // Takes the variable out of play, whatever environment the tests run in, so that the file
    // alone decides the two checks below.
    ScopedEnv noSandbox("APP_SANDBOX_CONTAINER_ID", std::nullopt);
    EXPECT_FALSE(TracerouteRunner::isSandboxed(fake.file("flatpak-info")));
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the next check looks at it.
    std::ofstream(fake.file("flatpak-info")) << "[Application]\nname=org.example.Agent\n";
    EXPECT_TRUE(TracerouteRunner::isSandboxed(fake.file("flatpak-info")));
}

// The consumer ending the stream terminates the child; the child is reaped and its descriptors
// are closed, and nothing more is delivered.
TEST(TracerouteRunner, EndingTheStreamTerminatesAndReapsTheChild) {
    FakeTraceroute fake;
    TracerouteRunner runner(fake.programs(), korvel::test::sharedRuntime(), localNames);
    runToEnd(runner, traceRequest("127.0.0.1"));  // warms up the runtime's own descriptors
    // $$ is the shell's process id, and exec turns that same process into sleep, so the recorded
    // id is the runner's direct child. Without exec, sleep would be a separate grandchild. The id
    // is written before the header, so it is on disk by the time the target event arrives.
    fake.setScripts("echo $$ > '" + fake.file("pid") +
                    "'\n"
                    "echo 'traceroute to 127.0.0.1 (127.0.0.1), 30 hops max, 60 byte packets'\n"
                    "exec sleep 60");

    // The consumer can leave in two ways, by cancelling or by destroying the collector, and both
    // must end the child.
    for (bool dropInsteadOfCancel : {false, true}) {
        // Otherwise the second round could read the id of the first child, which is already gone.
        std::filesystem::remove(fake.file("pid"));
        const auto descriptors = openDescriptorCount();
        auto collector =
            std::make_unique<EventCollector<AgentEvent>>(runner.run(traceRequest("127.0.0.1")));
        // The target event proves that the child is running and that its output is being read
        // before the stream is ended.
        ASSERT_TRUE(collector->waitForCount(1)) << "no target event";
        pid_t pid = 0;
        // Opens the file anew on each try; a missing or still empty file fails the extraction and
        // the wait goes on.
        ASSERT_TRUE(waitUntil([&] { return (std::ifstream(fake.file("pid")) >> pid) && pid > 0; }));
        ASSERT_TRUE(processExists(pid));

        if (dropInsteadOfCancel) {
            collector.reset();
        } else {
            collector->cancel();
            EXPECT_TRUE(collector->waitForEnd());
        }
        // A zombie still counts as existing, so this passes after the child is reaped and not
        // merely killed. The limit of 10 s lies well below the 60 s sleep, so the child's natural
        // end cannot satisfy it.
        EXPECT_TRUE(waitUntil([&] { return !processExists(pid); }, std::chrono::seconds(10)))
            << "child " << pid << " still there (zombie or running)";
        // Less than the baseline is fine too, as the runtime may close descriptors of its own
        // meanwhile.
        EXPECT_TRUE(waitUntil([&] { return openDescriptorCount() <= descriptors; },
                              std::chrono::seconds(10)))
            << "descriptors left open: " << openDescriptorCount() << " > " << descriptors;
        // In the dropping round the collector is gone, so there are no values left to look at.
        if (collector) {
            EXPECT_EQ(describe(collector->values()), "target 127.0.0.1 127.0.0.1\n")
                << "nothing after cancel";
        }
    }
}

// A grandchild that inherited the output pipe must not keep the run from finishing.
TEST(TracerouteRunner, FinishesWhenTheChildExitsEvenIfAGrandchildHoldsThePipes) {
    FakeTraceroute fake;
    // The background sleep inherits standard output and standard error, so end of file on the
    // pipes would come after 60 s at the earliest. The run therefore has to finish on the child's
    // exit and still deliver the hop line already written.
    fake.setScripts("sleep 60 &\necho $! > '" + fake.file("grandchild") +
                    "'\necho ' 1  * * *'\nexit 0");
    TracerouteRunner runner(fake.programs(), korvel::test::sharedRuntime(), localNames);
    auto events = runToEnd(runner, traceRequest("127.0.0.1"));
    EXPECT_EQ(describe(events), "hop 1 * * *\ndone\n");
    pid_t grandchild = 0;
    // The runner does not end this process, so the test does. The guard matters when the id could
    // not be read: kill with 0 would signal the test's own process group.
    if (std::ifstream(fake.file("grandchild")) >> grandchild; grandchild > 0)
        ::kill(grandchild, SIGKILL);
}

TEST(TracerouteRunner, OverlongOutputLinesAreDroppedAndTheRunGoesOn) {
    FakeTraceroute fake;
    // 200000 bytes before a line feed: reads take at most 64 KiB, so the 65536-byte line buffer
    // overflows and discards the line's start; what is left of it is no hop.
    fake.setScripts("head -c 200000 /dev/zero | tr '\\0' 'x'\necho\necho ' 2  127.0.0.1  1 ms'");
    auto events =
        runToEnd(TracerouteRunner(fake.programs(), korvel::test::sharedRuntime(), localNames),
                 traceRequest("127.0.0.1"));
    // Reading recovers at the next line feed, so the line after the overlong one is parsed whole
    // and is the one hop reported.
    EXPECT_EQ(described(events, Kind::hop), (std::vector<std::string>{"hop 2 127.0.0.1/1"}));
    EXPECT_EQ(finalEvent(events), "done");
}

TEST(TracerouteRunner, RunsConcurrentlyWithoutMixingEvents) {
    FakeTraceroute fake;
    fake.setScripts("for i in 1 2 3 4 5 6 7 8 9 10; do echo \" $i  * * *\"; done");
    TracerouteRunner runner(fake.programs(), korvel::test::sharedRuntime(), localNames);
    std::vector<std::unique_ptr<EventCollector<AgentEvent>>> collectors;
    // The runs are all started before the first is waited for, so that they overlap.
    for (int i = 0; i < 8; ++i) {
        auto request = traceRequest("127.0.0.1");
        request.id = "run" + std::to_string(i);
        collectors.push_back(std::make_unique<EventCollector<AgentEvent>>(runner.run(request)));
    }
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(collectors[i]->waitForEnd());
        auto events = collectors[i]->values();
        // Ten hops and "done". The script prints no header and no addresses, so there are no
        // target or name events to add to the count.
        ASSERT_EQ(events.size(), 11u) << describe(events);
        for (int ttl = 1; ttl <= 10; ++ttl)
            EXPECT_EQ(describe(events[ttl - 1]), "hop " + std::to_string(ttl) + " * * *");
        for (const auto& e : events) EXPECT_EQ(e.id, "run" + std::to_string(i));
    }
}

// Names come from a pool of their own: lookups that hang (a dead DNS server) must not hold up
// the blocking calls of other requests (a neighbour-table read, getaddrinfo), and a run still
// ends, without the names, a few seconds after its child.
TEST(TracerouteRunner, HangingNameLookupsDelayNeitherOtherBlockingCallsNorTheEnd) {
    // Holds lookups back until the test lets them go. The counter is atomic because lookup threads
    // raise it without holding the mutex.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<int> asked{0};
        void openUp() {
            // The flag changes under the mutex, so a lookup cannot check it, find it false and
            // then miss the notification.
            std::lock_guard lock(mutex);
            open = true;
            opened.notify_all();
        }
    } gate;
    auto hanging = [&gate](const ProbeAddress&) -> std::optional<std::string> {
        ++gate.asked;
        std::unique_lock lock(gate.mutex);
        // The predicate covers spurious wake-ups and also lets lookups that start after the
        // opening pass straight through.
        gate.opened.wait(lock, [&] { return gate.open; });
        return "late.lab";
    };
    // The test counts on this runtime having four threads for lookups; the wait for four asked
    // names below depends on it.
    platform::Runtime runtime(2, 2, 4);
    // Before the runtime goes, whatever the test's outcome: its lookup threads must finish.
    struct Opener {
        Gate& gate;
        // Locals are destroyed in reverse order, so this runs before the runtime's destructor,
        // even when an ASSERT leaves the test early. The gate is declared before the runtime and
        // so outlives the threads waiting on it.
        ~Opener() { gate.openUp(); }
    } opener{gate};
    FakeTraceroute fake;
    // Eight different addresses, because a repeated one is looked up once: that makes two lookups
    // for each of the four threads.
    fake.setScripts("for i in 1 2 3 4 5 6 7 8; do echo \" $i  127.0.0.$i  1 ms\"; done");
    TracerouteRunner runner(fake.programs(), runtime, hanging);
    EventCollector<AgentEvent> collector(runner.run(traceRequest("127.0.0.1")));
    ASSERT_TRUE(waitUntil([&] { return gate.asked.load() == 4; })) << "every lookup thread hangs";

    // Four lookups hang and four wait for a thread; the workers are free.
    auto started = std::chrono::steady_clock::now();
    auto resolved = runAwaitable(ProbeAddress::resolve("127.0.0.1", runtime), runtime);
    EXPECT_TRUE(resolved);
    // Stands in for a blocking read on the shared workers; the value just shows that the call came
    // back.
    auto readTable =
        runAwaitable(platform::runBlocking(runtime.workers(), [] { return 42; }), runtime);
    EXPECT_EQ(readTable, 42);
    // The gate stays shut until the test is left, so a call queued behind the hanging lookups
    // could not return within this limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));

    // The lookups are still hanging here, so the run must give up on them by itself to end.
    ASSERT_TRUE(collector.waitForEnd(std::chrono::seconds(30)));
    auto events = collector.values();
    EXPECT_EQ(described(events, Kind::hop).size(), 8u) << describe(events);
    // The run ended without waiting for "late.lab", while the eight hops, which need no lookup,
    // have all arrived.
    EXPECT_TRUE(described(events, Kind::name).empty()) << describe(events);
    EXPECT_EQ(finalEvent(events), "done");
}

}  // namespace
